// A pending item expires 7 days after it was made: the scheduler marks it
// expired then, so the card counts down to that moment.

import { texts } from './texts';

export const EXPIRY_DAYS = 7;
export const DAY_MS = 86_400_000;

/**
 * Whole days left before the item expires, rounded up: made 2 hours ago
 * gives 7, made 6.5 days ago gives 1, made 7 or more days ago gives 0.
 * A timestamp the page cannot read counts as already due.
 */
export function daysToExpiry(createdAt: string, now: number): number {
  const made = Date.parse(createdAt);
  if (Number.isNaN(made)) return 0;
  const ageDays = (now - made) / DAY_MS;
  return Math.max(0, Math.ceil(EXPIRY_DAYS - ageDays));
}

/** "#12 · expires in 7 days"; "day" alone only for exactly 1. */
export function expiryText(id: number, days: number): string {
  return `#${id}${texts.expiresIn}${days}${texts.day}${days === 1 ? '' : 's'}`;
}
