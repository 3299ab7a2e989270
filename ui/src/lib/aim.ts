// Where the owner is and what they aimed at: the one place that reads the
// pointer, the keys and the focus, for the guard on the decision buttons
// (`aimedAt`) and for the list that holds still while the owner is at it
// (`ownerAt`, `ownerUnseen`, `onOwnerChange`).
//
// Only a move that moves the pointer counts, for every question here: a
// browser also sends moves at the unchanged place, after a scroll or a change
// under the pointer, to update what is hovered (WebKitGTK one per scroll, at
// some text scales a pixel off in the page, never on the screen); they say
// nothing of the owner, neither that they left nor what they aim at.
//
// A window that is shown, while the owner has neither moved the pointer nor
// pressed nor used the keys in it since, says nothing of where the owner is:
// the pointer may rest on any button of it, aimed. Once the owner could have
// aimed (a moment after the first decision buttons came onto the page, or
// after every area answered with none, whatever area is still to answer),
// such an owner counts as being at the list (`ownerUnseen`), so nothing
// comes to lie under that pointer while it rests.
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
//   and the button was laid out before the owner could have aimed and has
//   not moved since: one laid out later may have come under the pointer
//   after the owner aimed at what lay there before;
// - or the last click was refused on this same button, lying where it lies
//   now: the owner has read the note, which names what this click decides,
//   and clicks again.
// Otherwise it decides nothing and says so beside the pointer.
//
// A decision made with a key must be one the owner sees and pressed for: a
// key decides only a button wholly inside the window, and only on a fresh
// press (a held key's repeats decide nothing). A key on a button that is
// not wholly in view brings it to the middle of the window and decides
// nothing. At a text scale other than 1 the browser scrolls to whole screen
// pixels, so a button may stop a fraction of a pixel past the window's edge:
// up to one pixel past it counts as inside (a screen pixel where the page
// knows how many it has to its own; WebKitGTK zooms the page for a text
// scale and says 1, so there a page pixel, a little more).
//
// So not every press of "Approve and send", "Skip", "Allow" and "Don't
// allow" acts at once: a click judged not aimed decides nothing and says
// beside the pointer what lies there now ("The list moved: this is now Skip
// for the mail to … . Click again to skip it."); a key on a button not
// wholly in the window decides nothing, scrolls the button into view and
// shows "Now in view; press again."; a held key's repeats decide nothing and
// say nothing. Both notes stand for 2 seconds above the page and move
// nothing on it.

const NOTE_MS = 2_000;
// How long after the page's first answers are on the screen the owner could
// first have aimed at one of its buttons: too soon to see a card and judge it.
const SEE_MS = 500;

/** The note of a refused click: what the same click, made again, decides. */
export const movedText = (label: string, what: string, act: string) =>
  `The list moved: this is now ${label} for ${what}. Click again to ${act}.`;
export const shownText = 'Now in view; press again.';

/** What a decision button decides, for the note of a refused click: "the mail to …", "skip it". */
export interface Decides {
  what: string;
  act: string;
}

interface Place {
  x: number;
  y: number;
  /** Where on the screen: the pointer moves only when this changes. */
  screenX: number;
  screenY: number;
  /** What the pointer moved onto (or was pressed or scrolled onto). */
  target: Element;
}

const placeOf = (e: MouseEvent): Place => ({
  x: e.clientX,
  y: e.clientY,
  screenX: e.screenX,
  screenY: e.screenY,
  target: e.target as Element,
});

// Where the pointer is, when known (null outside the window); whether the
// page has seen it move; whether the owner has used the keys since the
// pointer last moved or was pressed; whether the last key was a fresh press.
let pointer: Place | null = null;
let moved = false;
// Whether the owner has moved the pointer, pressed or used the keys since
// the window was last shown.
let known = false;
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

// When the owner could first have seen a decision button: when the first
// one came onto the page (or an area first answered with some), or, with
// none at all, when every area had answered. Judged by the clock whenever
// asked, so a late frame or timer cannot stretch it; the owner could have
// aimed SEE_MS after it.
let areasToAnswer = 0;
let firstShownAt: number | null = null;
const couldHaveAimedBy = (t: number) => firstShownAt !== null && t - firstShownAt >= SEE_MS;
const couldHaveAimed = () => couldHaveAimedBy(Date.now());

function firstShown() {
  if (firstShownAt !== null) return;
  firstShownAt = Date.now();
  // Once more when the owner could first have aimed: a window just shown
  // may paint its first frames late.
  setTimeout(() => {
    lookAtPlaces();
    changed();
  }, SEE_MS);
}

/**
 * An area of decision buttons (the list, the asks) that is still to show
 * its first answer: call what this gives once it has (saying whether it
 * holds any buttons), or when it leaves the page before. An area that is
 * slow to answer holds back nothing: the buttons another area shows can be
 * aimed at all the same.
 */
export function firstAnswerToCome(): (withButtons?: boolean) => void {
  areasToAnswer++;
  let answered = false;
  return (withButtons = false) => {
    if (answered) return;
    answered = true;
    areasToAnswer--;
    if (withButtons || areasToAnswer === 0) firstShown();
  };
}

/**
 * Whether the window is shown to an owner of whom it knows nothing since
 * (no move, press or key), who could have aimed by now: they may be aiming
 * at any button in it.
 */
export const ownerUnseen = () => !known && document.visibilityState === 'visible' && couldHaveAimed();

function take(at: Place) {
  pointer = at;
  const button = document.elementFromPoint(at.x, at.y)?.closest('button') ?? null;
  aim = button ? { button, rect: button.getBoundingClientRect() } : null;
}

// Until the pointer first moves: when each button of a card or an ask came
// onto the page; where each was first laid out, if it came before the owner
// could have aimed; and the buttons that have been seen elsewhere since.
// Places are looked at once per frame after anything changed, so only what
// was on the screen counts, and once more when the owner could first have
// aimed.
const cameAt = new WeakMap<Element, number>();
const firstPlace = new WeakMap<Element, DOMRect>();
const leftFirstPlace = new WeakSet<Element>();
let frame = 0;
let stopWatching = () => {};

const decisionButtons = () => document.querySelectorAll('[data-place] button');

function noteNewButtons() {
  const now = Date.now();
  for (const b of decisionButtons()) {
    if (cameAt.has(b)) continue;
    cameAt.set(b, now);
    firstShown();
  }
}

function lookAtPlaces() {
  if (moved) return;
  for (const b of decisionButtons()) {
    const r = b.getBoundingClientRect();
    const first = firstPlace.get(b);
    if (first === undefined) {
      if (!known && !couldHaveAimedBy(cameAt.get(b) ?? Date.now())) firstPlace.set(b, r);
    } else if (!same(first, r)) leftFirstPlace.add(b);
  }
}
function placesMayHaveChanged() {
  if (moved) return;
  noteNewButtons();
  if (frame === 0)
    frame = requestAnimationFrame(() => {
      frame = 0;
      lookAtPlaces();
    });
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
    // At the same place on the screen the page moved, not the pointer. Its
    // place in the page may still come a pixel off: at a text scale of 1.25
    // WebKitGTK rounds the scroll it reports the move after.
    if (
      pointer !== null &&
      pointer.screenX === e.screenX &&
      pointer.screenY === e.screenY &&
      Math.abs(pointer.x - e.clientX) <= 1 &&
      Math.abs(pointer.y - e.clientY) <= 1
    ) {
      pointer = { ...pointer, x: e.clientX, y: e.clientY };
      return;
    }
    take(placeOf(e));
    known = true;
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
      if (pointer === null) pointer = placeOf(e);
      known = true;
      keys = false;
      changed();
    },
    true,
  );
  document.addEventListener(
    'wheel',
    (e) => {
      if (pointer === null) pointer = placeOf(e);
      known = true;
      scrolledByOwnerAt = Date.now();
    },
    { capture: true, passive: true },
  );
  document.addEventListener(
    'keydown',
    (e) => {
      freshKey = !e.repeat;
      scrolledByOwnerAt = Date.now();
      known = true;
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
        if (on) take({ ...pointer, target: on });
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
  // A window shown again (restored from the taskbar) comes up under a
  // pointer that rests wherever the owner left it.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') known = false;
    changed();
  });
}

/** Whether `el` lies wholly inside the window, give or take a pixel at each edge (see the top of this file). */
export function inView(el: Element) {
  const r = el.getBoundingClientRect();
  const { clientWidth, clientHeight } = document.documentElement;
  const pixel = 1 / (window.devicePixelRatio || 1);
  return r.top >= -pixel && r.left >= -pixel && r.bottom <= clientHeight + pixel && r.right <= clientWidth + pixel;
}

/**
 * Whether a click on a decision button was aimed at it (see the top of this
 * file); `decides` names what the button decides, for the note when it was
 * not. A click from a key (`detail` 0) is judged as a key.
 */
export function aimedAt(e: MouseEvent, decides: Decides): boolean {
  const button = e.currentTarget as Element;
  const rect = button.getBoundingClientRect();
  if (e.detail === 0) {
    if (!freshKey) return false;
    if (inView(button)) return true;
    // To the middle: brought only as far as the edge, it may stop a
    // fraction of a pixel past it again.
    button.scrollIntoView({ block: 'center', inline: 'nearest' });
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
  say(movedText(button.textContent ?? '', decides.what, decides.act), e.clientX, e.clientY);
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
