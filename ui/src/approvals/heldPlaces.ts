/**
 * A card whose action is running, or that was just decided, keeping its
 * place among the cards. Without it a reload that no longer lists the item
 * slides the next card under a pointer that may click again.
 */
export interface Held<T> {
  item: T;
  /** Its place among the rows when the action started. */
  at: number;
  /** Null while the action runs; then what was decided ("Sent to …", "Skipped."). */
  line: string | null;
  /** The card's height when it was decided, so that nothing below it moves. */
  height: number;
  /** Whether the card held the focus, which its line then takes. */
  focus: boolean;
}

/** A card (`held` while its action runs), or the line of a decided one. */
export type Row<T> = { item: T; line: null; held: boolean } | { item: T; line: string; height: number; focus: boolean };

/**
 * The rows to show: the listed items with each held one at the place its card
 * had. A card still at work shows the item as last listed, when it is; a
 * decided one shows its line, even if a slow reload still lists the item.
 */
export function withHeld<T extends { id: number }>(listed: readonly T[], held: readonly Held<T>[]): Row<T>[] {
  const heldIds = new Set(held.map((h) => h.item.id));
  const rows: Row<T>[] = listed.filter((i) => !heldIds.has(i.id)).map((item) => ({ item, line: null, held: false }));
  for (const h of [...held].sort((a, b) => a.at - b.at)) {
    const row: Row<T> =
      h.line === null
        ? { item: listed.find((i) => i.id === h.item.id) ?? h.item, line: null, held: true }
        : { item: h.item, line: h.line, height: h.height, focus: h.focus };
    rows.splice(Math.min(h.at, rows.length), 0, row);
  }
  return rows;
}
