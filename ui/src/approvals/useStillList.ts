import { type RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { useOnPage } from '../lib/useOnPage';

// How long the pointer must have been outside the list, with no control in
// it focused, before what the reloads brought is laid out.
const SETTLE_MS = 3_000;
// A decision button whose card moved this lately ignores a pointer's click:
// the pointer was aimed at whatever stood there before.
const MOVED_MS = 500;

// The asks cards above the list tell it, before the page is painted, that
// they changed; the list then keeps its place on the screen.
let aboveChanged: (() => void) | null = null;
export function changedAbove() {
  aboveChanged?.();
}

/**
 * A list of cards that does not move under the owner. `touched` tells
 * whether the owner is at the list: the pointer in it, a control in it
 * focused, or either within the last few seconds; `onSettled` runs once the
 * owner has been away that long. While the pointer or the focus is in the
 * list, a change above it (an ask card that comes or goes) is made up for by
 * scrolling the page by as much, so the cards stay where they are on the
 * screen. `movedLately` tells whether a card (by its `data-place`) moved on
 * the screen within the last half second.
 */
export function useStillList(list: RefObject<HTMLElement | null>, onSettled: () => void) {
  const onPage = useOnPage();
  const lastTouch = useRef(-Infinity);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const extra = useRef(0);
  const seen = useRef(new Map<string, { top: number; at: number }>());
  const settled = useRef(onSettled);
  settled.current = onSettled;

  // The pointer counts once it has moved in the list: a list that slides
  // under a resting pointer (an answered ask's line above it went) is not
  // one the owner went to.
  const pointerIn = useRef(false);
  const touchingNow = () => {
    const el = list.current;
    return !!el && ((pointerIn.current && el.matches(':hover')) || el.contains(document.activeElement));
  };
  const touched = () => {
    if (touchingNow()) lastTouch.current = Date.now();
    return Date.now() - lastTouch.current < SETTLE_MS;
  };

  const places = () => [...(list.current?.querySelectorAll<HTMLElement>('[data-place]') ?? [])];
  const checkMoves = (rebase = false) => {
    const now = Date.now();
    for (const e of places()) {
      const place = e.dataset.place as string;
      const top = e.getBoundingClientRect().top;
      const was = seen.current.get(place);
      const moved = !rebase && was !== undefined && Math.abs(was.top - top) > 0.5;
      seen.current.set(place, { top, at: moved ? now : (was?.at ?? -Infinity) });
    }
  };

  // Where the list stood, on the screen and in the page, when last looked at.
  const last = useRef<{ view: number; doc: number } | null>(null);
  const where = () => {
    const view = list.current?.getBoundingClientRect().top ?? 0;
    return { view, doc: view + window.scrollY };
  };
  // Only a change of the page above the list counts (it moves the list in
  // the page), and only as far as it moved the list on the screen: a
  // browser that anchors the scroll itself has already made up for it.
  const keepStill = () => {
    if (!list.current) return;
    const now = where();
    const was = last.current;
    const shift = was === null ? 0 : now.view - was.view;
    if (was !== null && Math.abs(now.doc - was.doc) > 0.5 && Math.abs(shift) > 0.5 && touchingNow()) {
      const want = window.scrollY + shift;
      // At the foot of the page there may be no room to scroll by as much.
      const room = document.documentElement.scrollHeight - window.innerHeight;
      if (want > room) {
        extra.current += want - room;
        document.body.style.paddingBottom = `${extra.current}px`;
      }
      window.scrollTo(window.scrollX, want);
    }
    last.current = where();
    checkMoves();
  };

  // After every render of the list's own part.
  useLayoutEffect(keepStill);

  useEffect(() => {
    aboveChanged = keepStill;
    // Anything else above that changes size (the update card, the core
    // line); and a card of the list that does, which grows the page too: the
    // cards below it are seen to move then, not later at a click that would
    // wrongly be taken for one on a card that has just moved.
    const watch = new ResizeObserver(() => keepStill());
    const parent = list.current?.closest('main') ?? document.body;
    watch.observe(parent);
    // The owner's scrolling moves nothing under the pointer.
    const scrolled = () => {
      if (last.current !== null) last.current = where();
      checkMoves(true);
    };
    window.addEventListener('scroll', scrolled);
    return () => {
      if (aboveChanged === keepStill) aboveChanged = null;
      watch.disconnect();
      window.removeEventListener('scroll', scrolled);
      clearTimeout(timer.current);
    };
  }, []);

  const left = () => {
    lastTouch.current = Date.now();
    clearTimeout(timer.current);
    const check = () => {
      if (!onPage.current || touchingNow()) return;
      const wait = lastTouch.current + SETTLE_MS - Date.now();
      if (wait > 0) timer.current = setTimeout(check, wait);
      else settled.current();
    };
    timer.current = setTimeout(check, SETTLE_MS);
  };
  const entered = () => {
    lastTouch.current = Date.now();
  };
  const moved = () => {
    pointerIn.current = true;
    lastTouch.current = Date.now();
  };

  const movedLately = (place: string) => {
    checkMoves();
    return Date.now() - (seen.current.get(place)?.at ?? -Infinity) < MOVED_MS;
  };

  return {
    touched,
    movedLately,
    handlers: {
      onMouseMove: moved,
      onMouseLeave: () => {
        pointerIn.current = false;
        left();
      },
      onFocusIn: entered,
      onFocusOut: left,
    },
  };
}
