import { type RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { focused, onOwnerChange, ownerAt, ownerUnseen, pointerAt } from '../lib/aim';
import { useOnPage } from '../lib/useOnPage';

// How long the owner must have been away from the list and the asks above
// it before what the reloads brought is laid out and the rows that left give
// up their places.
const SETTLE_MS = 3_000;

// The asks cards above the list tell it, before the page is painted, that
// they changed; the list then keeps its place on the screen.
let aboveChanged: (() => void) | null = null;
export function changedAbove() {
  aboveChanged?.();
}

// The asks cards hold their rows while the owner is at them or at the list,
// and let them go with the list: they ask the list mounted on the page.
let areaTouchedNow: (() => boolean) | null = null;
const areaSettled = new Set<() => void>();
/** Whether the owner is at the asks or the list below them (false when no list is on the page). */
export const areaTouched = () => areaTouchedNow?.() ?? false;
/** Runs `f` each time the owner has been away from the asks and the list long enough; gives the way to stop. */
export function whenAreaSettled(f: () => void) {
  areaSettled.add(f);
  return () => {
    areaSettled.delete(f);
  };
}

const isAsk = (el: Element | null) => !!el?.closest?.('.card.ask');

/**
 * A list of cards that does not move under the owner. `touched` tells
 * whether the owner is at the list or the asks above it (as the owner's
 * watch in lib/aim tells: the pointer moved there and rests there, or the
 * focus is there and the owner uses the keys, or the window is shown to an
 * owner it knows nothing of yet, whose resting pointer may be on any card),
 * or was within the last few seconds. `onSettled` runs once the owner has
 * been away that long.
 *
 * What keeps the page still around it:
 * - with the owner in the list, a change above it (an ask card that comes or
 *   goes) is made up for by scrolling the page by as much;
 * - with the owner below the list (the pointer on a later section, or the
 *   focus there), a list that grows is made up for by scrolling, and one
 *   that would get shorter keeps its height until the owner is no longer
 *   below it.
 */
export function useStillList(list: RefObject<HTMLElement | null>, onSettled: () => void) {
  const onPage = useOnPage();
  const lastTouch = useRef(-Infinity);
  const wasTouching = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const extra = useRef(0);
  const settledHere = useRef(onSettled);
  settledHere.current = onSettled;

  const inList = (el: Element | null) => !!el && !!list.current?.contains(el);
  const inArea = (el: Element | null) => inList(el) || isAsk(el);
  const section = () => list.current?.closest('section') ?? null;
  // An element of the page after the section (a later section, the footer).
  const below = (el: Element | null) => {
    const s = section();
    return !!el && !!s && !s.contains(el) && !isAsk(el) && !!(s.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
  };
  const touchingNow = () => ownerAt(inArea) || ownerUnseen();
  const touched = () => {
    if (touchingNow()) lastTouch.current = Date.now();
    return Date.now() - lastTouch.current < SETTLE_MS;
  };
  const ownerBelow = () => pointerAt(below) || below(focused());

  // Where the list's top and the section's foot stood, on the screen and in
  // the page, when last looked at; and how tall the section was.
  const last = useRef<{ top: number; topDoc: number; foot: number; footDoc: number; height: number } | null>(null);
  const where = () => {
    const top = list.current?.getBoundingClientRect().top ?? 0;
    const box = section()?.getBoundingClientRect();
    const foot = box?.bottom ?? 0;
    return { top, topDoc: top + window.scrollY, foot, footDoc: foot + window.scrollY, height: box?.height ?? 0 };
  };
  const scrollBy = (shift: number) => {
    const want = window.scrollY + shift;
    // At the foot of the page there may be no room to scroll by as much.
    const room = document.documentElement.scrollHeight - window.innerHeight;
    if (want > room) {
      extra.current += want - room;
      document.body.style.paddingBottom = `${extra.current}px`;
    }
    window.scrollTo(window.scrollX, want);
  };
  // Only a change of the page counts (it moves the list or its foot in the
  // page), and only as far as it moved them on the screen: a browser that
  // anchors the scroll itself has already made up for it.
  const keepStill = () => {
    const s = section();
    if (!list.current || !s) return;
    const was = last.current;
    if (was !== null && ownerBelow() && s.getBoundingClientRect().height < was.height - 0.5) {
      s.style.minHeight = `${was.height}px`;
    }
    const now = where();
    if (was !== null) {
      const moved = (view: number, doc: number, wasView: number, wasDoc: number) =>
        Math.abs(doc - wasDoc) > 0.5 && Math.abs(view - wasView) > 0.5 ? view - wasView : 0;
      // Not for an owner the window knows nothing of (`ownerUnseen`), and
      // an ask that comes is not held back from them as a new item is: the
      // window was brought forward for it, and held behind a "show", or
      // scrolled out of sight to keep the list still, it would hide what the
      // owner was called to. The list moves under their resting pointer
      // then, and a click there decides nothing the first time: the button
      // moved after they could have aimed, and the note names what lies
      // there now (lib/aim).
      if (ownerAt(inList)) scrollBy(moved(now.top, now.topDoc, was.top, was.topDoc));
      else if (ownerBelow()) scrollBy(moved(now.foot, now.footDoc, was.foot, was.footDoc));
    }
    last.current = where();
  };
  // The height kept for an owner below goes once the owner is elsewhere.
  const letGo = () => {
    const s = section();
    if (s && s.style.minHeight !== '' && !ownerBelow()) {
      s.style.minHeight = '';
      last.current = where();
    }
  };

  // After every render of the list's own part.
  useLayoutEffect(keepStill);

  const left = () => {
    lastTouch.current = Date.now();
    clearTimeout(timer.current);
    const check = () => {
      if (!onPage.current || touchingNow()) return;
      const wait = lastTouch.current + SETTLE_MS - Date.now();
      if (wait > 0) timer.current = setTimeout(check, wait);
      else {
        settledHere.current();
        for (const f of [...areaSettled]) f();
      }
    };
    timer.current = setTimeout(check, SETTLE_MS);
  };

  useEffect(() => {
    aboveChanged = keepStill;
    areaTouchedNow = touched;
    // Anything else that changes size (the update card, the core line, a
    // section above): the list or its foot is seen to move then.
    const watch = new ResizeObserver(() => keepStill());
    const parent = list.current?.closest('main') ?? document.body;
    watch.observe(parent);
    // The owner's scrolling moves nothing under the pointer.
    const scrolled = () => {
      if (last.current !== null) last.current = where();
    };
    // Leaving the list and the asks starts the wait; the height kept for an
    // owner below goes once the owner is elsewhere.
    const ownerChanged = () => {
      const now = touchingNow();
      if (now) lastTouch.current = Date.now();
      else if (wasTouching.current) left();
      wasTouching.current = now;
      letGo();
    };
    wasTouching.current = touchingNow();
    const unwatch = onOwnerChange(ownerChanged);
    window.addEventListener('scroll', scrolled);
    return () => {
      if (aboveChanged === keepStill) aboveChanged = null;
      if (areaTouchedNow === touched) areaTouchedNow = null;
      watch.disconnect();
      window.removeEventListener('scroll', scrolled);
      unwatch();
      clearTimeout(timer.current);
    };
  }, []);

  return { touched };
}
