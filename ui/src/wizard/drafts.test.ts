import { describe, expect, it } from 'vitest';
import type { ApprovalItem } from '../types';
import { pickDrafts } from './drafts';

const item = (id: number, runId: number | null): ApprovalItem => ({
  id,
  runId,
  jobId: 'inbox-triage',
  kind: 'email',
  toAddr: `c${id}@example.org`,
  subject: `Re: ${id}`,
  body: 'Thanks',
  status: 'pending',
  createdAt: '2026-12-16 09:00:00',
  decidedAt: null,
  decidedVia: null,
  dryRun: true,
  error: null,
});

describe('pickDrafts', () => {
  it.each([
    { name: 'three of the run: the first two of the list', items: [item(9, 5), item(8, 5), item(7, 5)], want: [9, 8] },
    { name: 'other runs and unlinked items are left out', items: [item(9, 6), item(8, 5), item(7, null), item(6, 4), item(5, 5)], want: [8, 5] },
    { name: 'one of the run', items: [item(3, 5), item(2, 4)], want: [3] },
    { name: 'none of the run', items: [item(3, 4)], want: [] },
    { name: 'empty list', items: [], want: [] },
  ])('$name', ({ items, want }) => {
    expect(pickDrafts(items, 5).map((d) => d.id)).toEqual(want);
  });
});
