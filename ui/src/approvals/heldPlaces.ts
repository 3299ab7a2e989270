/**
 * The rows of a list of cards, in the order they stand on the page. A row is
 * the card of an item, or the line that stands in its place once the item
 * is decided or gone, as tall as the card was: without it a reload that no
 * longer lists the item slides the next card under a pointer that may click
 * again.
 */
export interface Row<T> {
  item: T;
  /** Actions running on the item (its own, a bulk one): its card stays, busy, while any runs. */
  holders: number;
  /** Whether the card held the focus when an action started, which its line then takes. */
  focus: boolean;
  /** Null while the row is the item's card. */
  line: Line | null;
}

/**
 * - `done`: the owner decided it here ("Sent to …", "Skipped."); stands for a moment.
 * - `refused`: the owner's decision was refused and the item is no longer listed;
 *   stands until it has been read (`read`, the owner's next action in the list) and the list settles.
 * - `gone`: decided elsewhere or expired while the owner was at the list; stands until the list settles.
 */
export type Tone = 'done' | 'refused' | 'gone';

export interface Line {
  text: string;
  tone: Tone;
  /** The card's height, so that nothing below it moves. */
  height: number;
  focus: boolean;
  read: boolean;
  /** An own line whose moment has passed: it keeps its place only while the owner is at the list. */
  over?: boolean;
}

/** A card's height and whether it holds the focus, read from the page. */
export type Measure = (id: number) => { height: number; focus: boolean };

export const card = <T>(item: T): Row<T> => ({ item, holders: 0, focus: false, line: null });

/**
 * What a line keeps through a reload that no longer lists its item: a held
 * card always; an own decision until its moment has passed and the list
 * settles; a refusal until it was read.
 */
function keeps<T>(r: Row<T>, settling: boolean): boolean {
  if (r.holders > 0) return true;
  if (r.line?.tone === 'done') return !(settling && r.line.over);
  if (r.line?.tone === 'refused') return !(settling && r.line.read);
  return !settling && r.line !== null;
}

/**
 * The rows after a reload that lists `listed` (newest first).
 *
 * While the owner is at the list (`touched`) nothing on screen moves: the
 * rows keep their order, a card whose item is gone becomes a `gone` line as
 * tall as the card, and new items wait (`waiting`) until the list settles.
 *
 * Otherwise the list is laid out as listed, and each row that stays without
 * being listed (a busy card, a line) keeps its place relative to the cards
 * around it: it goes before the card that followed it. A line of an item that
 * is listed again (a failed send back to pending) turns back into its card;
 * an own decision's line stays as it is, even if a slow reload still lists it.
 */
export function merge<T extends { id: number }>(
  rows: readonly Row<T>[],
  listed: readonly T[],
  touched: boolean,
  measure: Measure,
): { rows: Row<T>[]; waiting: T[] } {
  const byId = new Map(listed.map((i) => [i.id, i]));
  const update = (r: Row<T>, item: T): Row<T> => (r.line?.tone === 'done' ? r : { ...r, item, line: null });
  if (touched) {
    const had = new Set(rows.map((r) => r.item.id));
    const kept = rows.map((r): Row<T> => {
      const now = byId.get(r.item.id);
      if (now !== undefined) return update(r, now);
      if (keeps(r, false)) return r;
      const { height, focus } = measure(r.item.id);
      return { ...r, line: { text: '', tone: 'gone', height, focus, read: false } };
    });
    return { rows: kept, waiting: listed.filter((i) => !had.has(i.id)) };
  }
  const before = new Map<number | null, Row<T>[]>();
  rows.forEach((r, at) => {
    if (byId.has(r.item.id) || !keeps(r, true)) return;
    const next = rows.slice(at + 1).find((x) => byId.has(x.item.id));
    const key = next ? next.item.id : null;
    before.set(key, [...(before.get(key) ?? []), r]);
  });
  const old = new Map(rows.map((r) => [r.item.id, r]));
  const out: Row<T>[] = [];
  for (const item of listed) {
    out.push(...(before.get(item.id) ?? []));
    const r = old.get(item.id);
    out.push(r ? update(r, item) : card(item));
  }
  out.push(...(before.get(null) ?? []));
  return { rows: out, waiting: [] };
}
