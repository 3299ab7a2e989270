// The add form's pure parts: what it sends, when it may send, and how it
// words a mailbox report.
import type { MailboxInput, MailboxReport, MailPreset, NewMailbox, Server, ServerInput } from './types';

/** A fresh form: everything empty, the servers at 993 and 465 with TLS. */
export function emptyMailboxInput(): MailboxInput {
  return {
    email: '',
    password: '',
    displayName: '',
    username: '',
    imap: { host: '', port: '993', security: 'tls' },
    smtp: { host: '', port: '465', security: 'tls' },
  };
}

/** The port field read as a number; an empty field gives 0. */
export function portNumber(text: string): number {
  const t = text.trim();
  if (t === '') return 0;
  const n = Number(t);
  // The command checks the range; a text that is no number at all reaches it as 0,
  // which it refuses with its own "Fill in the … server and port." text.
  return Number.isNaN(n) ? 0 : n;
}

/** A typed field, or null when nothing but blanks was typed. */
function orNull(text: string): string | null {
  return text.trim() === '' ? null : text;
}

function server(input: ServerInput): Server {
  return { host: input.host, port: portNumber(input.port), security: input.security };
}

/**
 * The `mailbox` argument of mail_add. The address and password go as typed:
 * the command trims them and owns every check beyond "not blank". Only the
 * preset `other` brings its own sign-in name and servers.
 */
export function newMailbox(preset: MailPreset, input: MailboxInput): NewMailbox {
  const own = preset.id === 'other';
  return {
    preset: preset.id,
    email: input.email,
    password: input.password,
    displayName: orNull(input.displayName),
    username: own ? orNull(input.username) : null,
    imap: own ? server(input.imap) : null,
    smtp: own ? server(input.smtp) : null,
  };
}

/** "Connect" waits for an address and an app password that are not blank. */
export function canConnect(input: MailboxInput): boolean {
  return input.email.trim() !== '' && input.password.trim() !== '';
}

/** "Signed in. 3 messages in the inbox, sent mail goes to "Sent"." and so on. */
export function reportText(report: MailboxReport): string {
  const n = report.inboxMessages;
  let text = `Signed in. ${n} message${n === 1 ? '' : 's'} in the inbox`;
  text +=
    report.sentFolder !== null
      ? `, sent mail goes to "${report.sentFolder}".`
      : ', no Sent folder found (Tamsolix will make one).';
  if (!report.canMove) text += ' This server cannot move mail, so tidying is off.';
  return text;
}

/** The label of a preset's help link. */
export function helpLinkLabel(preset: MailPreset): string {
  return preset.signIn === 'microsoft'
    ? "Microsoft's help page for these settings"
    : `${preset.name}'s own help page`;
}
