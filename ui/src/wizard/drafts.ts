import type { ApprovalItem } from '../types';

/** How many drafts of a dry run the wizard shows. */
export const draftsShown = 2;

/**
 * The drafts a run proposed, as the wizard shows them: the items of that run
 * only (the list also holds older runs' items), in the list's order, which is
 * newest first, and of those the first two.
 */
export function pickDrafts(items: ApprovalItem[], runId: number): ApprovalItem[] {
  return items.filter((item) => item.runId === runId).slice(0, draftsShown);
}
