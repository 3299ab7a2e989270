import { useRef, useState } from 'preact/hooks';
import { inView, keysInUse } from '../lib/aim';
import { useOnPage } from '../lib/useOnPage';
import { type Measure, type Row, type Tone, card, merge } from './heldPlaces';

// How long a decided card's line stands in its place: long past a double
// click's second click, short enough that the next card is soon at hand.
const LINE_MS = 4_000;

/** Item ids and the line each gets. */
export type Lines = ReadonlyMap<number, string>;

/**
 * What an action reports: the items it decided (their lines show at once),
 * and the items it could not decide with why (their lines show only when the
 * reload no longer lists them; a listed one stays its card).
 */
export interface Outcome {
  decided: Lines;
  refused?: Lines;
}

interface Options {
  /** Whether the owner is at the list now: rows that leave then keep their places, and what a reload brings waits. */
  touched?: () => boolean;
  /** What a reload brings is laid out at once, after the rows there are (a list kept oldest first). */
  newAtEnd?: boolean;
  /** Where the focus goes when the last card has gone. */
  fallback?: () => HTMLElement | null;
}

/**
 * The places of the cards of a list (each marked `data-place="{kind}-{id}"`),
 * fed by `take` with each reload's items. `during` holds the cards of an
 * action from its click to its answer, as the same cards wherever the reloads
 * put the items; each item the action decided then shows its line in the
 * card's place for a moment. When that moment has passed, the focus, if still
 * on the line, moves to the next card that can be decided, or waits on a busy
 * one, or goes to `fallback` when no card is left.
 */
export function useHeldPlaces<T extends { id: number }>(kind: string, options: Options = {}) {
  const [, setTick] = useState(0);
  const onPage = useOnPage();
  // The rows live in a ref so that answers arriving one after another each
  // build on the last; every change renders.
  const state = useRef<{ rows: Row<T>[]; waiting: T[]; listed: T[] }>({ rows: [], waiting: [], listed: [] });
  const commit = (rows: Row<T>[], waiting = state.current.waiting) => {
    state.current = { ...state.current, rows, waiting };
    if (onPage.current) setTick((t) => t + 1);
  };
  const element = (id: number) => document.querySelector<HTMLElement>(`[data-place="${kind}-${id}"]`);
  const hasFocus = (id: number) => element(id)?.contains(document.activeElement) ?? false;
  const measure: Measure = (id) => ({ height: element(id)?.getBoundingClientRect().height ?? 0, focus: hasFocus(id) });
  const touched = () => options.touched?.() ?? false;

  /** A reload's items; `settle` lays them out as listed even while the owner is at the list. */
  const take = (listed: readonly T[], settle = false) => {
    const next = merge(state.current.rows, listed, touched() && !settle, measure);
    state.current.listed = [...listed];
    if (options.newAtEnd) commit([...next.rows, ...next.waiting.map(card)], []);
    else commit(next.rows, next.waiting);
  };

  const setRows = (change: (r: Row<T>) => Row<T>) => commit(state.current.rows.map(change));

  // Whether a card has the focus is read at the click: a busy card's buttons
  // are disabled, and a disabled button may drop the focus to the page.
  const hold = (items: readonly T[]) => {
    const ids = new Set(items.map((i) => i.id));
    setRows((r) => (ids.has(r.item.id) ? { ...r, holders: r.holders + 1, focus: r.focus || hasFocus(r.item.id) } : r));
  };

  // A card no action holds any more follows the list again: listed, it stays
  // a card; not listed, the next layout decides (a gone line, or nothing).
  const release = (id: number) => {
    setRows((r) => (r.item.id === id ? { ...r, holders: Math.max(0, r.holders - 1) } : r));
    const row = state.current.rows.find((r) => r.item.id === id);
    if (row && row.holders === 0 && row.line === null) take(state.current.listed);
  };

  // The line takes the focus the card has, or had at the click when it has
  // fallen to the page since (a disabled button drops it); a focus moved
  // elsewhere meanwhile stays there.
  const showLine = (id: number, text: string, tone: Tone) => {
    const { height, focus } = measure(id);
    const dropped = document.activeElement === document.body || document.activeElement === null;
    setRows((r) =>
      r.item.id === id
        ? { ...r, line: { text, tone, height, focus: focus || (r.focus && dropped), read: false } }
        : r,
    );
  };

  // Once the line is gone from the page (`at`: where it stood among `rows`):
  // the first enabled button of the next card that has one, else a busy card
  // itself (the focus waits there and goes on with its line), else `fallback`.
  // An owner at the keys is brought to it, in the middle of the window as a
  // key brings a button out of view: at the window's edge the browser's
  // rounding of the scroll at a text scale could leave it a pixel or more
  // outside, and the next Enter would only bring it in. For an owner at the
  // pointer nothing moves (a key pressed later brings a button out of view
  // into view first).
  const focusAfter = (rows: readonly Row<T>[], at: number) =>
    setTimeout(() => {
      const focus = (e: HTMLElement) => {
        if (keysInUse() && !inView(e)) e.scrollIntoView({ block: 'center', inline: 'nearest' });
        e.focus({ preventScroll: true });
      };
      const cards = [...rows.slice(at), ...rows.slice(0, at).reverse()].filter((r) => r.line === null);
      const button = (r: Row<T>) => element(r.item.id)?.querySelector<HTMLElement>('.row button:not(:disabled)');
      for (const r of cards) {
        const b = button(r);
        if (b) return focus(b);
      }
      const busy = cards.map((r) => element(r.item.id)).find((e) => e !== null) ?? options.fallback?.();
      if (busy) focus(busy);
    });

  // After its moment the line keeps its place while the owner is at the
  // list (the cards below stay where the owner is aiming), and goes when the
  // list settles; with nobody at the list it goes at once.
  const decided = (id: number, text: string) => {
    showLine(id, text, 'done');
    setTimeout(() => {
      if (!onPage.current) return;
      const rows = state.current.rows;
      const at = rows.findIndex((r) => r.item.id === id);
      const row = rows[at];
      if (row === undefined || row.line?.tone !== 'done') return;
      // Only a focus still on the line is moved on: one the owner has taken
      // elsewhere (or dropped by clicking the page's margin) stays there.
      const moveFocus = row.line.focus && hasFocus(id);
      // Decided, it is held by no action any more.
      const over = rows.map((r) => (r.item.id === id && r.line ? { ...r, holders: 0, line: { ...r.line, over: true } } : r));
      const next = touched() ? over : over.filter((r) => r.item.id !== id);
      commit(next);
      if (moveFocus) focusAfter(next, at);
    }, LINE_MS);
  };

  /**
   * Runs `action` on `items` with their cards held. The items it reports
   * decided turn into their lines at once; the others go back to the list
   * only after `reload`, so that a failed card stays the same card, with its
   * error, in its place. An item refused (by the outcome, or by `refusal`
   * when the action fails) that the reload no longer lists keeps its place
   * as a line saying why. A failure of `action` comes back to the caller.
   */
  const during = async (
    items: readonly T[],
    action: () => Promise<Outcome>,
    reload: () => Promise<void>,
    refusal?: (why: string) => string,
  ) => {
    hold(items);
    let outcome: Outcome = { decided: new Map() };
    let failure: { error: unknown } | null = null;
    try {
      outcome = await action();
    } catch (error) {
      failure = { error };
      if (refusal) outcome = { decided: new Map(), refused: new Map(items.map((i) => [i.id, refusal(String(error))])) };
    }
    if (onPage.current) {
      for (const [id, text] of outcome.decided) decided(id, text);
      await reload();
    }
    if (onPage.current) {
      const listed = new Set(state.current.listed.map((i) => i.id));
      for (const { id } of items) {
        if (outcome.decided.has(id)) continue;
        const why = outcome.refused?.get(id);
        const row = state.current.rows.find((r) => r.item.id === id);
        // Another action still holding the card (its own send during a bulk
        // approval) gives its own answer: the card stays busy until then.
        if (why !== undefined && !listed.has(id) && row?.holders === 1 && row.line === null) {
          showLine(id, why, 'refused');
          setRows((r) => (r.item.id === id ? { ...r, holders: 0 } : r));
        } else {
          release(id);
        }
      }
    }
    if (failure) throw failure.error;
  };

  /**
   * The owner acted in the list: the refusals shown so far have been read,
   * and go when the list next settles. Nothing shows differently, so nothing
   * renders: a render in the middle of a click would undo a check box's tick.
   */
  const acted = () => {
    state.current.rows = state.current.rows.map((r) =>
      r.line?.tone === 'refused' ? { ...r, line: { ...r.line, read: true } } : r,
    );
  };

  /** Lays out what waits and drops the lines of items gone elsewhere, when there are any. */
  const settle = () => {
    const { rows, waiting, listed } = state.current;
    if (waiting.length > 0 || rows.some((r) => r.line !== null && (r.line.tone !== 'done' || r.line.over))) take(listed, true);
  };

  return { rows: state.current.rows, waiting: state.current.waiting, take, during, acted, settle };
}
