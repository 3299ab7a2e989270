import type { ApprovalItem } from '../types';

/** An item just sent from its card, keeping the card's place for a moment. */
export interface Held {
  item: ApprovalItem;
  /** Its place among the rows when it was sent. */
  at: number;
  /** The card's height, so that nothing below it moves. */
  height: number;
}

export type Row = { item: ApprovalItem; sent: false } | { item: ApprovalItem; sent: true; height: number };

/**
 * The rows to show: the pending items with each held item at the place its
 * card had. A held item that a slow reload still lists shows as sent, once.
 */
export function withHeld(pending: readonly ApprovalItem[], held: readonly Held[]): Row[] {
  const heldIds = new Set(held.map((h) => h.item.id));
  const rows: Row[] = pending.filter((i) => !heldIds.has(i.id)).map((item) => ({ item, sent: false }));
  for (const h of [...held].sort((a, b) => a.at - b.at)) {
    rows.splice(Math.min(h.at, rows.length), 0, { item: h.item, sent: true, height: h.height });
  }
  return rows;
}
