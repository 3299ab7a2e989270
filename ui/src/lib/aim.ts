// Where the owner is and what they aimed at: the one place that reads the
// pointer, the keys and the focus, for the guard on the decision buttons
// (`aimedAt`) and for the list that holds still while the owner is at it
// (`ownerAt`, `onOwnerChange`).
//
// Only a move that moves the pointer counts, for every question here: a
// browser also sends moves at the unchanged place, after a scroll or a change
// under the pointer, to update what is hovered (WebKitGTK one per scroll);
// they say nothing of the owner, neither that they left nor what they aim at.
//
// A decision made with a click must be the one the owner saw under the
// pointer: whatever moves on the page afterwards (a reload, a line that goes,
// an ask that comes, a card above that grows, the window that is resized)
// can slide another button under a resting pointer, and the click then lands
// on it. A click on a decision button decides when
// - the pointer last moved onto this button, lying where it lies now (the
//   owner's wheel or keys scrolling the page count as a move to what then
//   lies under the pointer);
// - or the page has seen no pointer move (it opened under a resting pointer)
//   and the button has not moved since it was first laid out;
// - or the last click was refused on this same button, lying where it lies
//   now: the owner has seen the note and clicks again.
// Otherwise it decides nothing and says so beside the pointer.
//
// A decision made with a key must be one the owner sees and pressed for: a
// key decides only a button wholly inside the window, and only on a fresh
// press (a held key's repeats decide nothing). A key on a button that is
// not wholly in view brings it into view and decides nothing.
//
// So not every press of "Approve and send", "Skip", "Allow" and "Don't
// allow" acts at once: a click judged not aimed decides nothing and shows
// "The list moved; click again." beside the pointer; a key on a button not
// wholly in the window decides nothing, scrolls the button into view and
// shows "Now in view; press again."; a held key's repeats decide nothing and
// say nothing. Both notes stand for 2 seconds above the page and move
// nothing on it.

const NOTE_MS = 2_000;
export const movedText = 'The list moved; click again.';
export const shownText = 'Now in view; press again.';

interface Place {
  x: number;
  y: number;
  /** What the pointer moved onto (or was pressed or scrolled onto). */
  target: Element;
}

// Where the pointer is, when known (null outside the window); whether the
// page has seen it move; whether the owner has used the keys since the
// pointer last moved or was pressed; whether the last key was a fresh press.
let pointer: Place | null = null;
let moved = false;
let keys = false;
let freshKey = true;
let aim: { button: Element; rect: DOMRect } | null = null;
let refused: { button: Element; rect: DOMRect } | null = null;
// When the owner last turned the wheel or pressed a key: the scrolling that
// follows happens in plain sight and moves what lies under the pointer.
let scrolledByOwnerAt = -Infinity;
const changes = new Set<() => void>();
let note: HTMLElement | null = null;
let noteTimer: ReturnType<typeof setTimeout> | undefined;
let installed = false;

const same = (a: DOMRect, b: DOMRect) =>
  Math.abs(a.left - b.left) < 0.5 &&
  Math.abs(a.top - b.top) < 0.5 &&
  Math.abs(a.width - b.width) < 0.5 &&
  Math.abs(a.height - b.height) < 0.5;

function changed() {
  for (const f of [...changes]) f();
}

/** Runs `f` whenever the owner may have come or gone: a real move, a press, a key, the pointer leaving, the focus moving. */
export function onOwnerChange(f: () => void) {
  changes.add(f);
  return () => {
    changes.delete(f);
  };
}

/** The focused element, null when it is the page itself. */
export function focused(): Element | null {
  const f = document.activeElement;
  return f === document.body ? null : f;
}

// What the pointer rests on: what it moved onto, or what lies there now when
// that has gone (a card that became its line); only while it is hovered, so a
// list that slid away from under a resting pointer is no longer under it.
function pointerOn(): Element | null {
  const p = pointer;
  if (p === null) return null;
  const on = p.target.isConnected ? p.target : document.elementFromPoint(p.x, p.y);
  return on?.matches(':hover') ? on : null;
}

/** Whether the pointer rests where `where` holds, having moved there. */
export const pointerAt = (where: (el: Element | null) => boolean) => {
  const on = pointerOn();
  return on !== null && where(on);
};

/** Whether the owner uses the keys (since the pointer last moved or was pressed). */
export const keysInUse = () => keys;

/** Whether the owner is where `where` holds: the pointer moved there and rests there, or the focus is there and the owner uses the keys. */
export const ownerAt = (where: (el: Element | null) => boolean) => pointerAt(where) || (keys && where(focused()));

function take(x: number, y: number, target: Element) {
  pointer = { x, y, target };
  const button = document.elementFromPoint(x, y)?.closest('button') ?? null;
  aim = button ? { button, rect: button.getBoundingClientRect() } : null;
}

// Until the pointer first moves: where each button of a card or an ask was
// first laid out, and the buttons that have been seen elsewhere since. Looked
// at once per frame after anything changed, so only what was on the screen
// counts.
const firstPlace = new WeakMap<Element, DOMRect>();
const leftFirstPlace = new WeakSet<Element>();
let frame = 0;
let stopWatching = () => {};

function lookAtPlaces() {
  frame = 0;
  if (moved) return;
  for (const b of document.querySelectorAll('[data-place] button')) {
    const r = b.getBoundingClientRect();
    const first = firstPlace.get(b);
    if (first === undefined) firstPlace.set(b, r);
    else if (!same(first, r)) leftFirstPlace.add(b);
  }
}
function placesMayHaveChanged() {
  if (!moved && frame === 0) frame = requestAnimationFrame(lookAtPlaces);
}
function watchPlaces() {
  const mutations = new MutationObserver(placesMayHaveChanged);
  mutations.observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
  const sizes = new ResizeObserver(placesMayHaveChanged);
  sizes.observe(document.documentElement);
  window.addEventListener('resize', placesMayHaveChanged);
  document.addEventListener('scroll', placesMayHaveChanged, true);
  placesMayHaveChanged();
  stopWatching = () => {
    mutations.disconnect();
    sizes.disconnect();
    window.removeEventListener('resize', placesMayHaveChanged);
    document.removeEventListener('scroll', placesMayHaveChanged, true);
    cancelAnimationFrame(frame);
  };
}

/** Starts watching the owner; once for the page's life. */
export function watchOwner() {
  if (installed) return;
  installed = true;
  watchPlaces();
  const move = (e: MouseEvent) => {
    if (pointer !== null && pointer.x === e.clientX && pointer.y === e.clientY) return;
    take(e.clientX, e.clientY, e.target as Element);
    if (!moved) {
      moved = true;
      stopWatching();
    }
    keys = false;
    refused = null;
    changed();
  };
  document.addEventListener('pointermove', move, true);
  document.addEventListener('mousemove', move, true);
  document.documentElement.addEventListener('mouseleave', () => {
    pointer = null;
    aim = null;
    keys = false;
    changed();
  });
  // A press says where the pointer is, but aims at nothing: the click that
  // follows is judged by where the pointer moved before.
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (pointer === null) pointer = { x: e.clientX, y: e.clientY, target: e.target as Element };
      keys = false;
      changed();
    },
    true,
  );
  document.addEventListener(
    'wheel',
    (e) => {
      if (pointer === null) pointer = { x: e.clientX, y: e.clientY, target: e.target as Element };
      scrolledByOwnerAt = Date.now();
    },
    { capture: true, passive: true },
  );
  document.addEventListener(
    'keydown',
    (e) => {
      freshKey = !e.repeat;
      scrolledByOwnerAt = Date.now();
      keys = true;
      changed();
    },
    true,
  );
  // A button pressed with the space bar clicks on the key's release, once.
  document.addEventListener('keyup', () => (freshKey = true), true);
  document.addEventListener(
    'scroll',
    () => {
      if (pointer !== null && Date.now() - scrolledByOwnerAt < 1_000) {
        const on = document.elementFromPoint(pointer.x, pointer.y);
        if (on) take(pointer.x, pointer.y, on);
        changed();
      }
    },
    true,
  );
  // Once the focus has settled (a focus that moves fires focusout, then focusin).
  let focusQueued = false;
  const focusMoved = () => {
    if (focusQueued) return;
    focusQueued = true;
    queueMicrotask(() => {
      focusQueued = false;
      changed();
    });
  };
  document.addEventListener('focusin', focusMoved, true);
  document.addEventListener('focusout', focusMoved, true);
}

/** Whether `el` lies wholly inside the window. */
export function inView(el: Element) {
  const r = el.getBoundingClientRect();
  const { clientWidth, clientHeight } = document.documentElement;
  return r.top >= 0 && r.left >= 0 && r.bottom <= clientHeight && r.right <= clientWidth;
}

/**
 * Whether a click on a decision button was aimed at it (see the top of this
 * file). A click from a key (`detail` 0) is judged as a key.
 */
export function aimedAt(e: MouseEvent): boolean {
  const button = e.currentTarget as Element;
  const rect = button.getBoundingClientRect();
  if (e.detail === 0) {
    if (!freshKey) return false;
    if (inView(button)) return true;
    button.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = button.getBoundingClientRect();
    say(shownText, r.left, r.bottom - 8);
    return false;
  }
  const aimed = aim !== null && aim.button === button && same(aim.rect, rect);
  const firstSeen = firstPlace.get(button);
  const unmoved = !moved && firstSeen !== undefined && !leftFirstPlace.has(button) && same(firstSeen, rect);
  const again = refused !== null && refused.button === button && same(refused.rect, rect);
  if (aimed || unmoved || again) {
    refused = null;
    return true;
  }
  refused = { button, rect };
  say(movedText, e.clientX, e.clientY);
  return false;
}

// Beside the pointer (or the button), above the page: it moves nothing, and
// a click passes through it to whatever lies below.
function say(text: string, x: number, y: number) {
  if (note === null || !note.isConnected) {
    note = document.createElement('div');
    note.className = 'aim-note';
    note.setAttribute('role', 'status');
    document.body.appendChild(note);
  }
  note.textContent = text;
  note.style.left = `${x + 12}px`;
  note.style.top = `${y + 16}px`;
  clearTimeout(noteTimer);
  noteTimer = setTimeout(() => {
    note?.remove();
    note = null;
  }, NOTE_MS);
}
