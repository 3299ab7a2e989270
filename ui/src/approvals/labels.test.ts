import { describe, expect, it } from 'vitest';
import { askName, bulkLabel, decidedLine, decidedViaText, goneText, itemName, jobName, newItemsText, refusedText, statusLabel, viaLabel } from './labels';
import { item } from './testItems';

describe('statusLabel', () => {
  it.each([
    ['sending', 'Sending'],
    ['sent', 'Sent'],
    ['rejected', 'Skipped'],
    ['expired', 'Expired'],
    ['pending', ''],
  ])('%s -> "%s"', (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });
});

describe('viaLabel', () => {
  it.each([
    ['app', 'in the app'],
    ['phone', 'on your phone'],
    ['trust-rule', 'automatically'],
    ['mcp', 'mcp'],
    ['tamsolix', 'tamsolix'],
  ])('%s -> "%s"', (via, label) => {
    expect(viaLabel(via)).toBe(label);
  });
});

describe('jobName', () => {
  const jobs = [{ id: 'inbox-triage', name: 'Inbox' }];
  it('names a known job and falls back to the id', () => {
    expect(jobName(jobs, 'inbox-triage')).toBe('Inbox');
    expect(jobName(jobs, 'invoice-chasing')).toBe('invoice-chasing');
    expect(jobName([], 'inbox-triage')).toBe('inbox-triage');
  });
});

describe('decided row text', () => {
  const cases = [
    { name: 'subject first', fields: { subject: 'Re: order' }, line: 'Inbox: Re: order', via: '' },
    { name: 'address without subject', fields: { subject: null }, line: 'Inbox: anna@example.org', via: '' },
    { name: 'empty subject counts as none', fields: { subject: '' }, line: 'Inbox: anna@example.org', via: '' },
    { name: 'kind without subject or address', fields: { subject: null, toAddr: null }, line: 'Inbox: email', via: '' },
    { name: 'decided in the app', fields: { status: 'sent' as const, decidedVia: 'app' }, line: 'Inbox: Re: Your order', via: ' (in the app)' },
    { name: 'decided by an assistant', fields: { status: 'rejected' as const, decidedVia: 'mcp' }, line: 'Inbox: Re: Your order', via: ' (mcp)' },
    { name: 'sent by a trust rule', fields: { decidedVia: 'trust-rule' }, line: 'Inbox: Re: Your order', via: ' (automatically)' },
  ];
  it.each(cases)('$name', ({ fields, line, via }) => {
    const it = item({ id: 3, ...fields });
    expect(decidedLine(it, 'Inbox')).toBe(line);
    expect(decidedViaText(it)).toBe(via);
  });
});

describe('bulkLabel', () => {
  it.each([
    [0, 'Approve  selected'],
    [1, 'Approve 1 selected'],
    [3, 'Approve 3 selected'],
  ])('%i -> "%s"', (n, label) => {
    expect(bulkLabel(n)).toBe(label);
  });
});

describe('goneText', () => {
  it.each([
    ['expired', null, 'Expired.'],
    ['sent', 'phone', 'Decided on the phone.'],
    ['rejected', 'phone', 'Decided on the phone.'],
    ['sent', 'mcp', 'Decided by an assistant.'],
    ['sent', 'trust-rule', 'Decided automatically.'],
    ['rejected', 'tamsolix', 'Withdrawn by its job.'],
    ['sent', null, 'No longer waiting.'],
  ])('%s via %s -> "%s"', (status, via, text) => {
    expect(goneText(item({ id: 1, status: status as 'sent', decidedVia: via }))).toBe(text);
  });
  it('says no more than it knows of an item the lists no longer hold', () => {
    expect(goneText(undefined)).toBe('No longer waiting.');
  });
});

describe('refusedText', () => {
  it.each([
    ['approve', 'This was already skipped.', 'Not sent: this was already skipped.'],
    ['approve', 'This expired after 7 days without an answer.', 'Not sent: this expired after 7 days without an answer.'],
    ['skip', 'This was already sent.', 'Not skipped: this was already sent.'],
    ['approve', 'SMTP said no.', 'Not sent: SMTP said no.'],
    ['approve', 'This is being sent right now.', 'Already being sent: this is going out right now.'],
    ['skip', 'This is being sent right now.', 'Not skipped: this is being sent right now.'],
  ] as const)('%s, "%s"', (how, why, text) => {
    expect(refusedText(how, why)).toBe(text);
  });
});

describe('newItemsText', () => {
  it.each([
    [1, '1 new item: '],
    [2, '2 new items: '],
  ])('%i', (n, text) => {
    expect(newItemsText(n)).toBe(text);
  });
});

describe('what the note of a refused click names', () => {
  it.each([
    { name: 'an item by its address and number', fields: {}, named: 'the mail to anna@example.org (#3)' },
    { name: 'without an address, by its subject', fields: { toAddr: null }, named: '"Re: Your order" (#3)' },
    { name: 'with neither, by its number', fields: { toAddr: '', subject: null }, named: '#3' },
  ])('$name', ({ fields, named }) => {
    expect(itemName(item({ id: 3, ...fields }))).toBe(named);
  });
  it('an ask by its assistant and the first line of its summary', () => {
    const summary = 'Replace the text of the item to anna@example.org with:\n\nHello Anna,\nthanks.';
    expect(askName({ client: 'Claude', summary })).toBe('Claude\'s ask "Replace the text of the item to anna@example.org with:"');
  });
});
