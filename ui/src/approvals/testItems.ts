import type { ApprovalItem } from '../types';

/** A pending e-mail item of inbox-triage; the fields a case names replace the rest. */
export function item(fields: Partial<ApprovalItem> & { id: number }): ApprovalItem {
  return {
    runId: 1,
    jobId: 'inbox-triage',
    kind: 'email',
    toAddr: 'anna@example.org',
    subject: 'Re: Your order',
    body: 'Hello Anna,\nthanks.',
    status: 'pending',
    createdAt: '2026-06-01T10:00:00.000Z',
    decidedAt: null,
    decidedVia: null,
    dryRun: false,
    error: null,
    ...fields,
  };
}
