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

export interface JobOption {
  name: string;
  label: string;
  on: boolean;
}
