import { describe, expect, it } from 'vitest';
import { clientsLine, withKey } from './texts';

describe('withKey', () => {
  const key = 'a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6';
  const command = `claude mcp add --transport http tamsolix http://127.0.0.1:47616/mcp --header "Authorization: Bearer ${key}"`;
  const cases: { name: string; text: string; shown: boolean; out: string }[] = [
    { name: 'hidden', text: command, shown: false, out: command.replace(key, '••••') },
    { name: 'shown', text: command, shown: true, out: command },
    { name: 'every occurrence', text: `${key} ${key}`, shown: false, out: '•••• ••••' },
    { name: 'empty text', text: '', shown: false, out: '' },
  ];
  for (const c of cases) it(c.name, () => expect(withKey(c.text, key, c.shown)).toBe(c.out));
  it('an empty key covers nothing', () => expect(withKey('abc', '', false)).toBe('abc'));
});

describe('clientsLine', () => {
  const cases: [string, string[], string][] = [
    ['none', [], 'No assistant has connected yet.'],
    ['one', ['claude-ai'], 'Connected since Tamsolix started: claude-ai.'],
    ['repeated names once', ['claude-code', 'claude-code', 'cursor'], 'Connected since Tamsolix started: claude-code, cursor.'],
  ];
  for (const [name, clients, out] of cases) it(name, () => expect(clientsLine(clients)).toBe(out));
});
