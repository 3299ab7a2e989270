import type { ApprovalItem } from '../types';

// The bulk selection holds item ids. Items leave the pending list while the
// selection stays (decided on the phone, by an assistant, expired, or hidden
// by the job filter); such ids must neither be sent nor counted, else the
// button reads "Approve 3 selected" and sends 2, or "Select all" is offered
// while every box on the page is ticked.

/** The items that may be ticked: pending ones not made by a dry run. */
export function selectable(pending: readonly ApprovalItem[]): ApprovalItem[] {
  return pending.filter((item) => !item.dryRun);
}

/** The ticked ids of the selectable items listed now, in list order. */
export function tickedIds(pending: readonly ApprovalItem[], selection: ReadonlySet<number>): number[] {
  return selectable(pending)
    .filter((item) => selection.has(item.id))
    .map((item) => item.id);
}

/**
 * The selection after a reload: only ids still listed and selectable.
 * Gives the same set when nothing left, so an unchanged selection causes
 * no new render.
 */
export function keepListed(selection: Set<number>, pending: readonly ApprovalItem[]): Set<number> {
  const kept = new Set(tickedIds(pending, selection));
  return kept.size === selection.size ? selection : kept;
}
