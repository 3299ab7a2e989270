// What the owner aimed at with the pointer. A decision made with a click must
// be the one the owner saw under the pointer when moving it there: whatever
// moves on the page afterwards (a reload, a line that goes, an ask that
// comes, a card above that grows, the window that is resized) can slide
// another button under a resting pointer, and the click then lands on it.
// So each pointer move notes the button under the pointer and where it lay
// on the screen; a click counts only on that same button, still lying
// exactly there. Keys are not aimed with the pointer and always count.

const NOTE_MS = 2_000;
export const movedText = 'The list moved; click again.';

interface Aim {
  button: Element | null;
  rect: DOMRect | null;
}

let aim: Aim = { button: null, rect: null };
let at: { x: number; y: number } | null = null;
// When the owner last turned the wheel or pressed a key: the scrolling that
// follows happens in plain sight and moves what lies under the pointer.
let scrolledByOwnerAt = -Infinity;
let note: HTMLElement | null = null;
let noteTimer: ReturnType<typeof setTimeout> | undefined;
let installed = false;

function take(x: number, y: number) {
  at = { x, y };
  const button = document.elementFromPoint(x, y)?.closest('button') ?? null;
  aim = { button, rect: button?.getBoundingClientRect() ?? null };
}

/** Starts noting the owner's aim; once for the page's life. */
export function watchAim() {
  if (installed) return;
  installed = true;
  // A browser may send a move without the pointer moving (after a scroll or
  // a change under it, to update what is hovered): only a new place counts.
  const moved = (e: MouseEvent) => {
    if (at === null || at.x !== e.clientX || at.y !== e.clientY) take(e.clientX, e.clientY);
  };
  document.addEventListener('pointermove', moved, true);
  document.addEventListener('mousemove', moved, true);
  document.documentElement.addEventListener('mouseleave', () => {
    at = null;
    aim = { button: null, rect: null };
  });
  const owner = () => {
    scrolledByOwnerAt = Date.now();
  };
  document.addEventListener('wheel', owner, { capture: true, passive: true });
  document.addEventListener('keydown', owner, true);
  document.addEventListener(
    'scroll',
    () => {
      if (at !== null && Date.now() - scrolledByOwnerAt < 1_000) take(at.x, at.y);
    },
    true,
  );
}

const same = (a: DOMRect, b: DOMRect) =>
  Math.abs(a.left - b.left) < 0.5 &&
  Math.abs(a.top - b.top) < 0.5 &&
  Math.abs(a.width - b.width) < 0.5 &&
  Math.abs(a.height - b.height) < 0.5;

/**
 * Whether a click on a decision button was aimed at it: from a key (`detail`
 * 0) always; from the pointer only when the pointer last moved onto this
 * button where it lies now. Otherwise it says so beside the pointer.
 */
export function aimedAt(e: MouseEvent): boolean {
  if (e.detail === 0) return true;
  const button = e.currentTarget as Element;
  if (aim.button === button && aim.rect !== null && same(aim.rect, button.getBoundingClientRect())) return true;
  say(e.clientX, e.clientY);
  return false;
}

// Beside the pointer, above the page: it moves nothing, and a click passes
// through it to whatever lies below.
function say(x: number, y: number) {
  if (note === null || !note.isConnected) {
    note = document.createElement('div');
    note.className = 'aim-note';
    note.setAttribute('role', 'status');
    document.body.appendChild(note);
  }
  note.textContent = movedText;
  note.style.left = `${x + 12}px`;
  note.style.top = `${y + 16}px`;
  clearTimeout(noteTimer);
  noteTimer = setTimeout(() => {
    note?.remove();
    note = null;
  }, NOTE_MS);
}
