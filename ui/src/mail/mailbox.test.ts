import { describe, expect, it } from 'vitest';
import { canConnect, emptyMailboxInput, helpLinkLabel, newMailbox, portNumber, reportText } from './mailbox';
import type { MailboxInput, MailPreset } from './types';

function preset(id: string, name: string, signIn: 'microsoft' | null = null): MailPreset {
  return { id, name, available: true, note: null, imap: null, smtp: null, helpUrl: null, steps: [], signIn };
}

function typed(patch: Partial<MailboxInput>): MailboxInput {
  return { ...emptyMailboxInput(), ...patch };
}

describe('reportText', () => {
  const cases = [
    {
      name: 'one message: no plural s',
      report: { inboxMessages: 1, sentFolder: 'Sent', canMove: true },
      want: 'Signed in. 1 message in the inbox, sent mail goes to "Sent".',
    },
    {
      name: 'no messages: plural s',
      report: { inboxMessages: 0, sentFolder: 'Sent Items', canMove: true },
      want: 'Signed in. 0 messages in the inbox, sent mail goes to "Sent Items".',
    },
    {
      name: 'no Sent folder and no move, in that order',
      report: { inboxMessages: 3, sentFolder: null, canMove: false },
      want:
        'Signed in. 3 messages in the inbox, no Sent folder found (Tamsolix will make one).' +
        ' This server cannot move mail, so tidying is off.',
    },
    {
      name: 'a folder name with quotes and a large count',
      report: { inboxMessages: 48213, sentFolder: '[Gmail]/Sent "Mail"', canMove: false },
      want:
        'Signed in. 48213 messages in the inbox, sent mail goes to "[Gmail]/Sent "Mail"".' +
        ' This server cannot move mail, so tidying is off.',
    },
  ];
  for (const c of cases) it(c.name, () => expect(reportText(c.report)).toBe(c.want));
});

describe('newMailbox', () => {
  it('a preset with its own servers: address and password as typed, the rest null', () => {
    const input = typed({ email: '  owner@example.com ', password: ' abcd efgh ', username: 'ignored' });
    input.imap.host = 'ignored.example.com';
    expect(newMailbox(preset('gmail', 'Gmail'), input)).toEqual({
      preset: 'gmail',
      email: '  owner@example.com ',
      password: ' abcd efgh ',
      displayName: null,
      username: null,
      imap: null,
      smtp: null,
    });
  });

  it('keeps the field order of the command record', () => {
    const sent = newMailbox(preset('other', 'Other'), typed({ email: 'a@b.c', password: 'p' }));
    expect(Object.keys(sent)).toEqual(['preset', 'email', 'password', 'displayName', 'username', 'imap', 'smtp']);
    expect(Object.keys(sent.imap!)).toEqual(['host', 'port', 'security']);
  });

  it('other: sign-in name and both servers, ports read as numbers', () => {
    const input = typed({ email: 'me@example.org', password: 'pw', displayName: 'Ann Owner', username: ' me ' });
    input.imap = { host: ' mail.example.org', port: '143', security: 'starttls' };
    input.smtp = { host: 'localhost', port: '', security: 'plain' };
    expect(newMailbox(preset('other', 'Other (IMAP + SMTP)'), input)).toEqual({
      preset: 'other',
      email: 'me@example.org',
      password: 'pw',
      displayName: 'Ann Owner',
      username: ' me ',
      imap: { host: ' mail.example.org', port: 143, security: 'starttls' },
      smtp: { host: 'localhost', port: 0, security: 'plain' },
    });
  });

  it('other: fresh server blocks are 993 and 465 with TLS', () => {
    const sent = newMailbox(preset('other', 'Other'), typed({ email: 'a@b.c', password: 'p' }));
    expect(sent.imap).toEqual({ host: '', port: 993, security: 'tls' });
    expect(sent.smtp).toEqual({ host: '', port: 465, security: 'tls' });
  });

  it('a name or sign-in name of blanks only counts as empty', () => {
    const sent = newMailbox(preset('other', 'Other'), typed({ email: 'a@b.c', password: 'p', displayName: '   ', username: ' ' }));
    expect(sent.displayName).toBeNull();
    expect(sent.username).toBeNull();
  });
});

describe('portNumber', () => {
  const cases: [string, number][] = [
    ['993', 993],
    ['', 0],
    ['  ', 0],
    [' 587 ', 587],
    ['abc', 0],
    ['70000', 70000], // the command refuses it in its own words
  ];
  for (const [text, want] of cases) it(JSON.stringify(text), () => expect(portNumber(text)).toBe(want));
});

describe('canConnect', () => {
  const cases = [
    { name: 'both filled', email: 'a@b.c', password: 'x', want: true },
    { name: 'address of blanks', email: '   ', password: 'x', want: false },
    { name: 'password of blanks', email: 'a@b.c', password: ' \t ', want: false },
    { name: 'blanks around both still count', email: ' a@b.c ', password: ' x ', want: true },
    { name: 'nothing typed', email: '', password: '', want: false },
  ];
  for (const c of cases) it(c.name, () => expect(canConnect(typed(c))).toBe(c.want));
});

describe('helpLinkLabel', () => {
  it('names the provider, or says Microsoft for the sign-in preset', () => {
    expect(helpLinkLabel(preset('gmail', 'Gmail'))).toBe("Gmail's own help page");
    expect(helpLinkLabel(preset('icloud', 'iCloud Mail'))).toBe("iCloud Mail's own help page");
    expect(helpLinkLabel(preset('outlook', 'Outlook / Hotmail / Microsoft 365', 'microsoft'))).toBe(
      "Microsoft's help page for these settings",
    );
  });
});
