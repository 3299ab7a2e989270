import { describe, expect, it } from 'vitest';
import { deletedNotice } from './texts';

describe('deletedNotice', () => {
  const cases: [string, string[], string][] = [
    ['all removed', [], 'Everything is deleted. Tamsolix is back to a fresh start.'],
    [
      'one left',
      ['tamsolix-conn-3 / locked'],
      'Your data is deleted, but 1 saved password(s) could not be removed from your keychain. Remove these entries in your keychain manager: tamsolix-conn-3 / locked.',
    ],
    [
      'two left, joined',
      ['tamsolix-conn-1 / denied', 'tamsolix-conn-2 / denied'],
      'Your data is deleted, but 2 saved password(s) could not be removed from your keychain. Remove these entries in your keychain manager: tamsolix-conn-1 / denied, tamsolix-conn-2 / denied.',
    ],
  ];
  for (const [name, left, out] of cases) it(name, () => expect(deletedNotice(left)).toBe(out));
});
