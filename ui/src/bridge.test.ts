import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { invoke, listen, openLink } from './bridge';

type Call = { cmd: string; args: unknown };
let calls: Call[];
let answer: (call: Call) => unknown;

beforeEach(() => {
  calls = [];
  answer = () => ({ ok: true, value: null });
  window.webkit = {
    messageHandlers: {
      tamsolix: {
        postMessage: async (m: unknown) => {
          const call = m as Call;
          calls.push(call);
          return answer(call);
        },
      },
    },
  };
});

afterEach(() => {
  delete window.webkit;
});

describe('invoke', () => {
  it('sends the name and one object of arguments and gives the value', async () => {
    answer = () => ({ ok: true, value: { version: '0.1.0' } });
    await expect(invoke('core_info')).resolves.toEqual({ version: '0.1.0' });
    expect(calls).toEqual([{ cmd: 'core_info', args: {} }]);
  });

  it('rejects with the failure text itself, a plain string', async () => {
    answer = () => ({ ok: false, error: 'Command nope not found' });
    const error = await invoke('nope').catch((e) => e);
    expect(error).toBe('Command nope not found');
    expect(typeof error).toBe('string');
  });

  it('turns a failure of the channel itself into its text', async () => {
    window.webkit!.messageHandlers!.tamsolix!.postMessage = async () => {
      throw new Error('channel closed');
    };
    await expect(invoke('core_info')).rejects.toBe('channel closed');
    delete window.webkit;
    await expect(invoke('core_info')).rejects.toBe('The Tamsolix window is not there to answer.');
  });

  it('reads the answer that the shell carries as the reply message text', async () => {
    const carried = (reply: unknown) => async () => {
      throw new DOMException(JSON.stringify(reply), 'UnknownError');
    };
    const handler = window.webkit!.messageHandlers!.tamsolix!;
    handler.postMessage = carried({ ok: true, value: { version: '0.1.0' } });
    await expect(invoke('core_info')).resolves.toEqual({ version: '0.1.0' });
    handler.postMessage = carried({ ok: true, value: null });
    await expect(invoke('wizard_set_done')).resolves.toBeNull();
    handler.postMessage = carried({ ok: false, error: 'The data file is busy, try again.' });
    await expect(invoke('job_run_now')).rejects.toBe('The data file is busy, try again.');
    // Any other text, JSON or not, is the channel's own failure.
    for (const text of ['{"ok":true}', '"text"', '[1]', 'channel closed']) {
      handler.postMessage = async () => {
        throw new DOMException(text, 'UnknownError');
      };
      await expect(invoke('core_info')).rejects.toBe(text);
    }
  });

  it('marks a byte payload, which the message would turn into an empty object', async () => {
    await invoke('wizard_set_done', new Uint8Array([1, 2]));
    await invoke('wizard_set_done', new Uint8Array([1, 2, 3]).buffer);
    expect(calls).toEqual([
      { cmd: 'wizard_set_done', bytes: true },
      { cmd: 'wizard_set_done', bytes: true },
    ]);
  });
});

describe('listen and unlisten', () => {
  it('subscribes through the shell and hands events to the handler until unlistened', async () => {
    let eventId = 40;
    answer = (c) => ({ ok: true, value: c.cmd === 'shell:event.listen' ? ++eventId : null });
    const seen: unknown[] = [];
    const stop = await listen<{ version: string }>('update-available', (e) => seen.push(e.payload));
    const first = calls[0].args as { event: string; target: unknown; handler: number };
    expect(calls[0].cmd).toBe('shell:event.listen');
    expect(first.event).toBe('update-available');
    expect(first.target).toEqual({ kind: 'Any' });

    window.__tamsolixEvent!(first.handler, { event: 'update-available', id: 41, payload: { version: '2' } });
    expect(seen).toEqual([{ version: '2' }]);

    await stop();
    expect(calls[1]).toEqual({ cmd: 'shell:event.unlisten', args: { event: 'update-available', eventId: 41 } });
    // Removed on the page side before the shell was asked.
    window.__tamsolixEvent!(first.handler, { event: 'update-available', id: 41, payload: { version: '3' } });
    expect(seen).toHaveLength(1);
  });

  it('drops the page-side handler when the shell refuses the subscription', async () => {
    answer = () => ({ ok: false, error: 'no' });
    const seen: unknown[] = [];
    await expect(listen('mcp-ask', (e) => seen.push(e))).rejects.toBe('no');
    const handler = (calls[0].args as { handler: number }).handler;
    window.__tamsolixEvent!(handler, { event: 'mcp-ask', id: 1, payload: null });
    expect(seen).toEqual([]);
  });
});

describe('openLink', () => {
  it('asks the opener with the address and never names a program', async () => {
    await openLink('https://example.org/');
    expect(calls[0].cmd).toBe('shell:opener.open_url');
    expect(JSON.parse(JSON.stringify(calls[0].args))).toEqual({ url: 'https://example.org/' });
  });
});
