import { describe, expect, it } from 'vitest';
import { checkField, finishLabel, forwardButton, stepClass, type Checks } from './steps';
import { aiChosen, mailboxPresent, phoneSetUp } from './checks';

const none: Checks = { ai: false, mail: false, phone: false };
const all: Checks = { ai: true, mail: true, phone: true };

describe('step list', () => {
  it.each([
    { name: 'first step', current: 1, classes: ['now', undefined, undefined, undefined, undefined, undefined] },
    { name: 'mail step', current: 3, classes: ['done', 'done', 'now', undefined, undefined, undefined] },
    { name: 'last step', current: 6, classes: ['done', 'done', 'done', 'done', 'done', 'now'] },
  ])('$name', ({ current, classes }) => {
    expect([1, 2, 3, 4, 5, 6].map((s) => stepClass(s, current))).toEqual(classes);
  });
});

describe('forward button', () => {
  it.each([
    { name: 'welcome', step: 1, checks: none, want: { label: 'Start', disabled: false, tooltip: null } },
    { name: 'AI before an AI is chosen', step: 2, checks: none, want: { label: 'Next', disabled: true, tooltip: 'Add an AI first' } },
    { name: 'AI once chosen', step: 2, checks: { ...none, ai: true }, want: { label: 'Next', disabled: false, tooltip: null } },
    { name: 'AI ignores the other checks', step: 2, checks: { ...all, ai: false }, want: { label: 'Next', disabled: true, tooltip: 'Add an AI first' } },
    { name: 'mail without a mailbox', step: 3, checks: { ...all, mail: false }, want: { label: 'Next', disabled: true, tooltip: 'Connect a mailbox first' } },
    { name: 'mail with one', step: 3, checks: { ...none, mail: true }, want: { label: 'Next', disabled: false, tooltip: null } },
    { name: 'phone not set up is skippable', step: 4, checks: { ...all, phone: false }, want: { label: 'Skip for now', disabled: false, tooltip: null } },
    { name: 'phone set up', step: 4, checks: { ...none, phone: true }, want: { label: 'Next', disabled: false, tooltip: null } },
    { name: 'see it work', step: 5, checks: none, want: { label: 'Next', disabled: false, tooltip: null } },
    { name: 'switch on has none', step: 6, checks: all, want: null },
  ])('$name', ({ step, checks, want }) => {
    expect(forwardButton(step, checks)).toEqual(want);
  });

  it('ends with "Finish without switching on" only on the last step', () => {
    expect([1, 2, 3, 4, 5, 6].map(finishLabel)).toEqual([
      ...Array(5).fill('Skip setup'),
      'Finish without switching on',
    ]);
  });

  it('checks only the AI, Mail and Phone steps', () => {
    expect([1, 2, 3, 4, 5, 6].map(checkField)).toEqual([null, 'ai', 'mail', 'phone', null, null]);
  });
});

describe('step checks', () => {
  const role = { connectionId: 1, model: 'gemini-2.5-flash' };
  it.each([
    { name: 'no roles', answer: { fast: null, strong: null }, want: false },
    { name: 'fast only', answer: { fast: role, strong: null }, want: true },
    { name: 'strong only', answer: { fast: null, strong: role }, want: true },
    { name: 'null answer', answer: null, want: false },
  ])('AI: $name', ({ answer, want }) => expect(aiChosen(answer)).toBe(want));

  it.each([
    { name: 'empty', answer: [], want: false },
    { name: 'one mailbox', answer: [{ id: 1 }], want: true },
    { name: 'not a list', answer: null, want: false },
  ])('mail: $name', ({ answer, want }) => expect(mailboxPresent(answer)).toBe(want));

  const phone = (configured: boolean, paired: boolean, ntfy: boolean) => ({
    telegram: { configured, botName: configured ? 'shop_bot' : null, paired, pairingCode: null, lastError: null },
    ntfy: { configured: ntfy, server: null, topic: null },
  });
  it.each([
    { name: 'nothing', answer: phone(false, false, false), want: false },
    { name: 'a saved bot not yet paired', answer: phone(true, false, false), want: false },
    { name: 'a paired bot', answer: phone(true, true, false), want: true },
    { name: 'ntfy', answer: phone(false, false, true), want: true },
  ])('phone: $name', ({ answer, want }) => expect(phoneSetUp(answer)).toBe(want));
});
