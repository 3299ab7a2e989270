import { describe, expect, it } from 'vitest';
import { editorSchedule, editorStart, type EditorValues } from './editor';
import { runStatusLabel, scheduleText, trustLabel } from './labels';
import { historyCounts, historyStatus, runLine, runLineClass, runOutcome } from './runText';
import type { RunRecord, Schedule } from '../types';

describe('scheduleText', () => {
  const cases: { name: string; schedule: Schedule; text: string }[] = [
    { name: 'one hour has no number', schedule: { type: 'every_hours', n: 1, from: '07:00', to: '20:00' }, text: 'Every hour from 07:00 to 20:00' },
    { name: 'two hours', schedule: { type: 'every_hours', n: 2, from: '07:00', to: '20:00' }, text: 'Every 2 hours from 07:00 to 20:00' },
    { name: 'three hours', schedule: { type: 'every_hours', n: 3, from: '08:00', to: '08:00' }, text: 'Every 3 hours from 08:00 to 08:00' },
    { name: 'daily', schedule: { type: 'daily', at: '09:00' }, text: 'Every day at 09:00' },
    { name: 'weekdays', schedule: { type: 'weekdays', at: '07:30' }, text: 'Weekdays at 07:30' },
  ];
  for (const c of cases) it(c.name, () => expect(scheduleText(c.schedule)).toBe(c.text));
});

describe('labels', () => {
  const cases: [string, (s: string) => string, string, string][] = [
    ['trust ask', trustLabel, 'ask', 'Ask me every time'],
    ['trust ask-new', trustLabel, 'ask-new', 'Ask only for someone it has not written to before'],
    ['trust auto', trustLabel, 'auto', 'Send without asking'],
    ['status running', runStatusLabel, 'running', 'Running…'],
    ['status ok', runStatusLabel, 'ok', 'Done'],
    ['status failed', runStatusLabel, 'failed', 'Failed'],
    ['status paused', runStatusLabel, 'paused', 'Paused'],
    ['status skipped', runStatusLabel, 'skipped', 'Skipped'],
    ['an unknown status as itself', runStatusLabel, 'queued', 'queued'],
  ];
  for (const [name, f, input, out] of cases) it(name, () => expect(f(input)).toBe(out));
});

describe('the schedule editor', () => {
  const cases: { name: string; schedule: Schedule | null; start: EditorValues }[] = [
    {
      name: 'a daily job keeps its time and offers 2 hours from 08:00 to 18:00',
      schedule: { type: 'daily', at: '09:00' },
      start: { kind: 'daily', hours: '2', from: '08:00', to: '18:00', at: '09:00' },
    },
    {
      name: 'a weekdays job likewise',
      schedule: { type: 'weekdays', at: '06:45' },
      start: { kind: 'weekdays', hours: '2', from: '08:00', to: '18:00', at: '06:45' },
    },
    {
      name: 'an every-hours job keeps its window, time of day 08:00',
      schedule: { type: 'every_hours', n: 5, from: '07:00', to: '20:00' },
      start: { kind: 'every_hours', hours: '5', from: '07:00', to: '20:00', at: '08:00' },
    },
    {
      name: 'an unreadable timetable starts fresh',
      schedule: null,
      start: { kind: 'every_hours', hours: '2', from: '08:00', to: '18:00', at: '08:00' },
    },
  ];
  for (const c of cases) it(c.name, () => expect(editorStart(c.schedule)).toEqual(c.start));

  const base: EditorValues = { kind: 'every_hours', hours: '3', from: '07:00', to: '19:00', at: '10:15' };
  const sent: { name: string; values: EditorValues; schedule: unknown }[] = [
    { name: 'every hours sends n as a number', values: base, schedule: { type: 'every_hours', n: 3, from: '07:00', to: '19:00' } },
    { name: 'an emptied number goes as 0', values: { ...base, hours: '' }, schedule: { type: 'every_hours', n: 0, from: '07:00', to: '19:00' } },
    { name: 'daily sends only the time', values: { ...base, kind: 'daily' }, schedule: { type: 'daily', at: '10:15' } },
    { name: 'weekdays sends only the time', values: { ...base, kind: 'weekdays' }, schedule: { type: 'weekdays', at: '10:15' } },
  ];
  for (const c of sent) {
    it(c.name, () => expect(JSON.stringify(editorSchedule(c.values))).toBe(JSON.stringify(c.schedule)));
  }
});

const run = (over: Partial<RunRecord>): RunRecord => ({
  id: 1,
  jobId: 'inbox-triage',
  startedAt: '2026-03-05T13:07:00Z',
  finishedAt: null,
  status: 'ok',
  summary: null,
  error: null,
  dryRun: false,
  items: 0,
  proposals: 0,
  ...over,
});

describe('run texts', () => {
  it('the line class follows the status', () => {
    const classes = ['ok', 'paused', 'failed', 'running', 'skipped'].map(runLineClass);
    expect(classes).toEqual(['ok', 'warn-text', 'error', 'error', 'error']);
  });

  const outcomes: { name: string; r: RunRecord; outcome: string; status: string; counts: string }[] = [
    { name: 'summary wins', r: run({ summary: '3 drafts', error: 'x', items: 5, proposals: 2 }), outcome: '3 drafts', status: 'Done', counts: ' (5 looked at, 2 proposed)' },
    { name: 'error when no summary', r: run({ status: 'failed', error: 'login refused', items: 5 }), outcome: 'login refused', status: 'Failed', counts: ' (5 looked at)' },
    { name: 'dry run marked', r: run({ dryRun: true, summary: 's' }), outcome: 's', status: 'Done · dry', counts: '' },
    { name: 'proposals without items', r: run({ summary: 's', proposals: 1 }), outcome: 's', status: 'Done', counts: ' (0 looked at, 1 proposed)' },
  ];
  for (const c of outcomes) {
    it(c.name, () => {
      expect(runOutcome(c.r)).toBe(c.outcome);
      expect(historyStatus(c.r)).toBe(c.status);
      expect(historyCounts(c.r)).toBe(c.counts);
    });
  }

  it('the run line: label, dry mark, long date, outcome', () => {
    const r = run({ status: 'failed', dryRun: true, error: 'login refused' });
    const line = runLine(r, 'en-GB');
    expect(line.startsWith('Failed (dry run) ')).toBe(true);
    expect(line.endsWith(': login refused')).toBe(true);
    expect(line).toMatch(/Thu/);
  });
});
