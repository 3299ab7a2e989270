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
// aimed (a moment after the first frame that showed the page's decision
// buttons, or showed the page once every area had answered with none), such
// an owner counts as being at the list (`ownerUnseen`), so nothing comes to
// lie under that pointer while it rests. The moment is counted from a frame,
// not from an answer: a page just opened paints its first frames late on a
// busy machine, and nobody can aim at what is not on the screen yet.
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
//   and the button has stood where it stands, in every frame, since the
//   owner could first have aimed, and that moment has come: a button that
//   came or moved there later may have come under the pointer after the
//   owner aimed at what lay there before, and a click before that moment
//   was aimed at something else (the window that was there before). Where a
//   button stood before that moment does not count: nobody could aim yet. A
//   page the program loaded again after its page process ended never takes
//   a click this way: the owner aimed on the page before, which may have
//   stood scrolled elsewhere;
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
// How long after the frame that first showed the page's decision buttons the
// owner could first have aimed at one: too soon to see a card and judge it.
const SEE_MS = 500;
// Room between a note and the window's edges.
const EDGE_PX = 8;
// The program loads the page with this in its query when it loads it again
// after the page's process ended.
const RELOADED = 'reloaded';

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
// What the focus was last on, and the place (`data-place`) that held it,
// unless the owner pressed the pointer since: the focus falls to the page,
// with no word of the owner, when the button it is on turns disabled (its
// card sends) or leaves the page (the card became its line).
let lastFocus: { on: Element; place: string | null } | null = null;
let freshKey = true;
let aim: { button: Element; rect: DOMRect } | null = null;
let refused: { button: Element; rect: DOMRect } | null = null;
// When the owner last turned the wheel or pressed a key: the scrolling that
// follows happens in plain sight and moves what lies under the pointer.
let scrolledByOwnerAt = -Infinity;
// Loaded again by the program after the page's process ended: the owner
// never saw this page (see the top of this file).
const reloaded = new URLSearchParams(location.search).has(RELOADED);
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

// Where the owner's keys are: the focus, or, when it fell to the page, what
// it fell from, or what stands in its place now: a card whose send is slow
// keeps the owner at the list while it sends, and its line after.
function keysAt(): Element | null {
  const f = focused();
  if (f !== null || lastFocus === null) return f;
  if (lastFocus.on.isConnected) return lastFocus.on;
  const { place } = lastFocus;
  return place === null ? null : document.querySelector(`[data-place="${CSS.escape(place)}"]`);
}

/** Whether the owner is where `where` holds: the pointer moved there and rests there, or the focus is there and the owner uses the keys. */
export const ownerAt = (where: (el: Element | null) => boolean) => pointerAt(where) || (keys && where(keysAt()));

// When the owner could first have seen the page: the first frame that
// showed a decision button, or the first after every area had answered with
// none; again after each time the window is shown. The owner could have
// aimed SEE_MS after it, judged by the clock whenever asked.
let areasToAnswer = 0;
let allAnswered = false;
let seenAt: number | null = null;
const aimableAt = () => (seenAt === null ? null : seenAt + SEE_MS);
const couldHaveAimed = () => seenAt !== null && Date.now() >= seenAt + SEE_MS;

/**
 * An area of decision buttons (the list, the asks) that is still to show
 * its first answer: call what this gives once it has, or when it leaves the
 * page before. An area that is slow to answer holds back nothing: the
 * buttons another area shows can be aimed at all the same.
 */
export function firstAnswerToCome(): () => void {
  areasToAnswer++;
  let answered = false;
  return () => {
    if (answered) return;
    answered = true;
    areasToAnswer--;
    if (areasToAnswer === 0) {
      allAnswered = true;
      lookNextFrame();
    }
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

// Until the pointer first moves: where each decision button stood in the
// frames that showed it, the frame since which it has stood there, and the
// frame that first showed it. The places are looked at in the next frame
// after anything changed, so only what was on the screen counts.
const places = new WeakMap<Element, { rect: DOMRect; since: number; shown: number }>();
let frame = 0;
let stopWatching = () => {};

const decisionButtons = () => document.querySelectorAll('[data-place] button');

function lookAtPlaces() {
  const now = Date.now();
  const buttons = decisionButtons();
  if (!moved) {
    for (const b of buttons) {
      const r = b.getBoundingClientRect();
      const was = places.get(b);
      if (was === undefined || !same(was.rect, r)) places.set(b, { rect: r, since: now, shown: was?.shown ?? now });
    }
  }
  if (seenAt === null && (buttons.length > 0 || allAnswered) && document.visibilityState === 'visible') {
    seenAt = now;
    // The owner may count as at the list from then on.
    setTimeout(changed, SEE_MS);
  }
}
function lookNextFrame() {
  if (frame === 0)
    frame = requestAnimationFrame(() => {
      frame = 0;
      lookAtPlaces();
    });
}
function placesMayHaveChanged() {
  if (!moved) lookNextFrame();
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
  };
}

// On a page that has seen no pointer move: whether `button`, now at `rect`,
// has stood there in every frame since the owner could first have aimed,
// and that moment has come (see the top of this file). A button that came
// onto the screen a little after the first ones (an ask that answered late,
// sliding the list down) needs that long of its own before anyone could
// have seen it.
function stoodStill(button: Element, rect: DOMRect) {
  const by = aimableAt();
  const at = places.get(button);
  const now = Date.now();
  return (
    !moved &&
    !reloaded &&
    by !== null &&
    now >= by &&
    at !== undefined &&
    at.since <= by &&
    now >= at.shown + SEE_MS &&
    same(at.rect, rect)
  );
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
  // follows is judged by where the pointer moved before. It takes the focus
  // where the owner pressed, or to the page.
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (pointer === null) pointer = placeOf(e);
      known = true;
      keys = false;
      lastFocus = null;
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
  document.addEventListener(
    'focusin',
    (e) => {
      const on = e.target;
      if (on instanceof Element) {
        lastFocus = { on, place: on.closest('[data-place]')?.getAttribute('data-place') ?? null };
      }
      focusMoved();
    },
    true,
  );
  document.addEventListener('focusout', focusMoved, true);
  // A window shown again (restored from the taskbar) comes up under a
  // pointer that rests wherever the owner left it, and is seen anew from
  // its first frame.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') {
      known = false;
      seenAt = null;
      lookNextFrame();
    }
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
  const again = refused !== null && refused.button === button && same(refused.rect, rect);
  if (aimed || stoodStill(button, rect) || again) {
    refused = null;
    return true;
  }
  refused = { button, rect };
  say(movedText(button.textContent ?? '', decides.what, decides.act), e.clientX, e.clientY);
  return false;
}

// Beside the pointer (or the button), above the page: it moves nothing, and
// a click passes through it to whatever lies below. Wholly inside the
// window: it wraps to the window's width, and goes left of the pointer, or
// above it, where there is no room right of it or below it.
function say(text: string, x: number, y: number) {
  if (note === null || !note.isConnected) {
    note = document.createElement('div');
    note.className = 'aim-note';
    note.setAttribute('role', 'status');
    document.body.appendChild(note);
  }
  note.textContent = text;
  const { clientWidth, clientHeight } = document.documentElement;
  note.style.maxWidth = `${Math.max(0, clientWidth - 2 * EDGE_PX)}px`;
  // Measured where it has the whole width to wrap in.
  note.style.left = '0px';
  note.style.top = '0px';
  const { width, height } = note.getBoundingClientRect();
  const below = y + 16 + height <= clientHeight - EDGE_PX;
  const left = Math.min(x + 12, clientWidth - EDGE_PX - width);
  const top = below ? y + 16 : Math.min(y - 8, clientHeight - EDGE_PX) - height;
  note.style.left = `${Math.max(EDGE_PX, left)}px`;
  note.style.top = `${Math.max(EDGE_PX, top)}px`;
  clearTimeout(noteTimer);
  noteTimer = setTimeout(() => {
    note?.remove();
    note = null;
  }, NOTE_MS);
}
