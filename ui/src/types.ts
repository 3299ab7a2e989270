export interface CoreInfo {
  version: string;
  dataDir: string;
}

export interface UpdateInfo {
  version: string;
  current: string;
  url: string;
}

// What the jobs, the approvals and the wizard read of the same back-end answers.

export type Schedule =
  | { type: 'every_hours'; n: number; from: string; to: string }
  | { type: 'daily' | 'weekdays'; at: string };

export type ScheduleKind = Schedule['type'];

export type Trust = 'ask' | 'ask-new' | 'auto';

export interface RunRecord {
  id: number;
  jobId: string;
  startedAt: string;
  finishedAt: string | null;
  status: string;
  summary: string | null;
  error: string | null;
  dryRun: boolean;
  items: number;
  proposals: number;
}

export interface JobView {
  id: string;
  name: string;
  description: string;
  connectors: string[];
  usesAi: boolean;
  enabled: boolean;
  schedule: Schedule | null;
  trust: Trust;
  lastRunAt: string | null;
  nextRunAt: string | null;
  running: boolean;
  lastRun: RunRecord | null;
}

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
