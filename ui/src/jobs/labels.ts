import type { Schedule, ScheduleKind } from '../types';

export const trustLabels: Record<string, string> = {
  ask: 'Ask me every time',
  'ask-new': 'Ask only for someone it has not written to before',
  auto: 'Send without asking',
};

export const runStatusLabels: Record<string, string> = {
  running: 'Running…',
  ok: 'Done',
  failed: 'Failed',
  paused: 'Paused',
  skipped: 'Skipped',
};

/** A trust word as the owner reads it; an unknown word as itself. */
export function trustLabel(trust: string): string {
  return trustLabels[trust] ?? trust;
}

/** "Every 2 hours from 07:00 to 20:00", "Every day at 08:00", "Weekdays at 08:00". */
export function scheduleText(schedule: Schedule): string {
  switch (schedule.type) {
    case 'every_hours':
      return `Every ${schedule.n === 1 ? 'hour' : `${schedule.n} hours`} from ${schedule.from} to ${schedule.to}`;
    case 'daily':
      return `Every day at ${schedule.at}`;
    case 'weekdays':
      return `Weekdays at ${schedule.at}`;
  }
}

/** The schedule editor's three kinds, in the order the box offers them. */
export const scheduleKindLabels: Record<ScheduleKind, string> = {
  every_hours: 'Every few hours',
  daily: 'Every day',
  weekdays: 'Weekdays',
};

/** A run's status as the owner reads it; an unknown word as itself. */
export function runStatusLabel(status: string): string {
  return runStatusLabels[status] ?? status;
}
