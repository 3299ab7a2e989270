import type { ApprovalItem } from '../types';

export const DECIDED_MAX = 20;

/**
 * The decided table's rows from the unfiltered list: the first 20 that are
 * no longer pending. The list comes newest first by id, so these are the
 * newest made, not the newest decided.
 */
export function decidedOf(all: readonly ApprovalItem[]): ApprovalItem[] {
  return all.filter((item) => item.status !== 'pending').slice(0, DECIDED_MAX);
}
