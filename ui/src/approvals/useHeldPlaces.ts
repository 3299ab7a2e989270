import { useRef, useState } from 'preact/hooks';
import { useOnPage } from '../lib/useOnPage';
import { type Held, type Row, withHeld } from './heldPlaces';

// How long a decided card's line stands in its place: long past a double
// click's second click, short enough that the next card is soon at hand.
const LINE_MS = 4_000;

/** Decided items and their lines; the items left out go back to the list. */
export type Lines = ReadonlyMap<number, string>;

/**
 * The places of the cards of `listed` (each marked `data-place="{kind}-{id}"`).
 * `during` holds the cards of an action from its click to its answer, as the
 * same cards wherever the reloads put the items; each item the action
 * decided then shows its line in the card's place for a moment. When a line
 * that held the focus goes, the focus moves to the card now in its place, or
 * to `fallback` when no card is left.
 */
export function useHeldPlaces<T extends { id: number }>(
  listed: readonly T[],
  kind: string,
  fallback?: () => HTMLElement | null,
) {
  const [held, setHeld] = useState<Held<T>[]>([]);
  const onPage = useOnPage();
  const rows = withHeld(listed, held);
  const rowsNow = useRef(rows);
  rowsNow.current = rows;
  const element = (id: number) => document.querySelector<HTMLElement>(`[data-place="${kind}-${id}"]`);

  // Once the line is gone from the page: the card's first button, else `fallback`.
  const focusLater = (id: number | null) =>
    setTimeout(() => {
      const button = id === null ? null : element(id)?.querySelector<HTMLElement>('.row button:not(:disabled)');
      (button ?? fallback?.())?.focus();
    });

  // Whether a card has the focus is read at the click: a busy card's buttons
  // are disabled, and a disabled button may drop the focus to the page.
  const hasFocus = (id: number) => element(id)?.contains(document.activeElement) ?? false;

  const hold = (items: readonly T[]) => {
    const at = new Map(rowsNow.current.map((r, i) => [r.item.id, i]));
    const ids = new Set(items.map((i) => i.id));
    const added = items.map((item) => ({ item, at: at.get(item.id) ?? 0, line: null, height: 0, focus: hasFocus(item.id) }));
    setHeld((h) => [...h.filter((x) => !ids.has(x.item.id)), ...added]);
  };

  const release = (ids: readonly number[]) => setHeld((h) => h.filter((x) => !ids.includes(x.item.id)));

  const showLine = (id: number, line: string) => {
    const height = element(id)?.getBoundingClientRect().height ?? 0;
    const focus = hasFocus(id);
    setHeld((h) => h.map((x) => (x.item.id === id ? { ...x, line, height, focus: x.focus || focus } : x)));
    setTimeout(() => {
      if (!onPage.current) return;
      // Only a focus still on the line (or fallen to the page) is moved on:
      // one the owner has taken elsewhere stays where it is.
      const rows = rowsNow.current;
      const at = rows.findIndex((r) => r.item.id === id);
      const row = rows[at];
      const stays = hasFocus(id) || document.activeElement === document.body || document.activeElement === null;
      if (row !== undefined && row.line !== null && row.focus && stays) {
        const card = (r: Row<T>) => r.line === null;
        const next = rows.slice(at + 1).find(card) ?? rows.slice(0, at).reverse().find(card);
        focusLater(next ? next.item.id : null);
      }
      release([id]);
    }, LINE_MS);
  };

  /**
   * Runs `action` on `items` with their cards held. The items it reports
   * decided turn into their lines at once; the others go back to the list
   * only after `reload`, so that a failed card stays the same card, with its
   * error, in its place. A failure of `action` comes back to the caller.
   */
  const during = async (items: readonly T[], action: () => Promise<Lines>, reload: () => Promise<void>) => {
    hold(items);
    let lines: Lines = new Map();
    try {
      lines = await action();
    } finally {
      if (onPage.current) for (const [id, line] of lines) showLine(id, line);
      await reload();
      if (onPage.current) release(items.map((i) => i.id).filter((id) => !lines.has(id)));
    }
  };

  return { rows, during };
}
