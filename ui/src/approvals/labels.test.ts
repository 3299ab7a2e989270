import { describe, expect, it } from 'vitest';
import { bulkLabel, decidedLine, decidedViaText, jobName, statusLabel, viaLabel } from './labels';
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
