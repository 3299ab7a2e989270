// How every part of the front end reaches the back end. The shell carries
// each call to its command dispatcher through a script message with reply
// and answers {ok: true, value} or {ok: false, error}; a failure reaches the
// caller as the plain failure text. Events come back through one page
// function that the shell calls with the handler's id.
//
// The shell hands the answer over as the text of the reply's message (which
// reaches the page as a rejection), not as a value: building a value would
// take a JavaScript context in the shell's process, which WebKit replaces
// after ten idle seconds, and holding one past that crashed the window.

export type CallArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: string };

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __tamsolixEvent?: (handler: number, message: EventMessage<unknown>) => void;
  }
}

const callbacks = new Map<number, (message: EventMessage<unknown>) => void>();
// event name -> (event id -> handler id), for unlisten on the page side
const listeners = new Map<string, Map<number, number>>();
let nextCallback = 1;

window.__tamsolixEvent = (handler, message) => {
  callbacks.get(handler)?.(message);
};

function channel(): MessageHandler {
  const handler = window.webkit?.messageHandlers?.tamsolix;
  if (!handler) throw 'The Tamsolix window is not there to answer.';
  return handler;
}

// A script message carries an ArrayBuffer or a typed array over to the shell
// as an empty object, which a command would read as "no arguments"; the
// marker lets the shell refuse a byte payload for what it is.
function message(cmd: string, args: CallArgs): unknown {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return { cmd, bytes: true };
  return { cmd, args };
}

// The shell's answer carried as a message text; none for any other text
// (the channel's own failure).
function envelope(text: string): Reply | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof parsed !== 'object' || parsed === null) return undefined;
  const reply = parsed as Reply;
  if (reply.ok === true && 'value' in reply) return reply;
  if (reply.ok === false && typeof reply.error === 'string') return reply;
  return undefined;
}

/** Calls a command by name; rejects with the command's failure text. */
export async function invoke<T>(cmd: string, args: CallArgs = {}, _options?: unknown): Promise<T> {
  let reply: Reply | undefined;
  try {
    reply = (await channel().postMessage(message(cmd, args))) as Reply | undefined;
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    reply = envelope(text);
    if (!reply) throw text;
  }
  if (reply && reply.ok === true) return reply.value as T;
  if (reply && reply.ok === false) throw String(reply.error);
  throw 'The back end gave no answer.';
}

/** Registers a page-side callback that stays registered; gives its id. */
export function transformCallback<T>(fn: (message: EventMessage<T>) => void): number {
  const id = nextCallback++;
  callbacks.set(id, fn as (message: EventMessage<unknown>) => void);
  return id;
}

/** Subscribes to a back-end event; resolves to the unsubscribe function. */
export async function listen<T>(
  event: string,
  handler: (message: EventMessage<T>) => void,
): Promise<() => Promise<void>> {
  const handlerId = transformCallback(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>('shell:event.listen', {
      event,
      target: { kind: 'Any' },
      handler: handlerId,
    });
  } catch (e) {
    callbacks.delete(handlerId);
    throw e;
  }
  let ids = listeners.get(event);
  if (!ids) listeners.set(event, (ids = new Map()));
  ids.set(eventId, handlerId);
  return () => unlisten(event, eventId);
}

/** Removes the listener on the page side first, then in the shell. */
export async function unlisten(event: string, eventId: number): Promise<void> {
  const ids = listeners.get(event);
  const handlerId = ids?.get(eventId);
  if (handlerId !== undefined) {
    callbacks.delete(handlerId);
    ids!.delete(eventId);
  }
  await invoke('shell:event.unlisten', { event, eventId });
}

/** Opens an https address with the desktop's default browser. */
export function openLink(url: string, program?: string): Promise<void> {
  return invoke<void>('shell:opener.open_url', { url, with: program });
}

/** The click handler of an outside link (an anchor whose target is "#"). */
export function outsideLink(url: string) {
  return (e: Event) => {
    e.preventDefault();
    openLink(url).catch(() => {});
  };
}
