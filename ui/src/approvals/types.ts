export type ItemStatus = 'pending' | 'sending' | 'sent' | 'rejected' | 'expired';

export interface ApprovalItem {
  id: number;
  runId: number | null;
  jobId: string;
  kind: string;
  toAddr: string | null;
  subject: string | null;
  body: string | null;
  status: ItemStatus;
  createdAt: string;
  decidedAt: string | null;
  decidedVia: string | null;
  dryRun: boolean;
  error: string | null;
}
