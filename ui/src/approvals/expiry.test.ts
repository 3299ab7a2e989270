import { describe, expect, it } from 'vitest';
import { DAY_MS, daysToExpiry, expiryText } from './expiry';

const made = '2026-06-01T10:00:00.000Z';
const at = (ageMs: number) => Date.parse(made) + ageMs;
const HOUR = 3_600_000;

describe('daysToExpiry', () => {
  const cases: { name: string; now: number; days: number }[] = [
    { name: 'just made', now: at(0), days: 7 },
    { name: '2 hours old', now: at(2 * HOUR), days: 7 },
    { name: 'one day old to the millisecond', now: at(DAY_MS), days: 6 },
    { name: 'a millisecond past one day', now: at(DAY_MS + 1), days: 6 },
    { name: 'a millisecond short of one day', now: at(DAY_MS - 1), days: 7 },
    { name: '6.5 days old', now: at(6.5 * DAY_MS), days: 1 },
    { name: 'exactly 7 days old', now: at(7 * DAY_MS), days: 0 },
    { name: '9 days old and still pending', now: at(9 * DAY_MS), days: 0 },
    { name: 'clock behind the item', now: at(-3 * DAY_MS), days: 10 },
  ];
  it.each(cases)('$name -> $days', ({ now, days }) => {
    expect(daysToExpiry(made, now)).toBe(days);
  });

  it('reads the stored form with a fraction and Z, and counts an unreadable one as due', () => {
    expect(daysToExpiry('2026-06-01T10:00:00.123Z', at(2 * HOUR))).toBe(7);
    expect(daysToExpiry('not a time', at(0))).toBe(0);
  });
});

describe('expiryText', () => {
  it.each([
    { days: 7, text: '#12 · expires in 7 days' },
    { days: 1, text: '#12 · expires in 1 day' },
    { days: 0, text: '#12 · expires in 0 days' },
  ])('$days -> $text', ({ days, text }) => {
    expect(expiryText(12, days)).toBe(text);
  });
});
