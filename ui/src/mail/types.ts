export type Security = 'tls' | 'starttls' | 'plain';

/** One element of mail_list. */
export interface MailboxEntry {
  id: number;
  email: string;
  preset: string;
  imapHost: string;
  smtpHost: string;
}

/** One element of mail_presets, kept in the answer's order. */
export interface MailPreset {
  id: string;
  name: string;
  available: boolean;
  note: string | null;
  imap: [string, number, Security] | null;
  smtp: [string, number, Security] | null;
  helpUrl: string | null;
  steps: string[];
  signIn: 'microsoft' | null;
}

/** What a mailbox test found; the answer of mail_test. */
export interface MailboxReport {
  inboxMessages: number;
  sentFolder: string | null;
  canMove: boolean;
}

/** The answer of mail_add and mail_add_microsoft. */
export interface AddedMailbox {
  id: number;
  report: MailboxReport;
}

export interface Server {
  host: string;
  port: number;
  security: Security;
}

/** The `mailbox` argument of mail_add. */
export interface NewMailbox {
  preset: string;
  email: string;
  password: string;
  displayName: string | null;
  username: string | null;
  imap: Server | null;
  smtp: Server | null;
}

/** A server block as the owner types it: the port stays text until sent. */
export interface ServerInput {
  host: string;
  port: string;
  security: Security;
}

/** What the add form keeps while the owner moves between presets. */
export interface MailboxInput {
  email: string;
  password: string;
  displayName: string;
  username: string;
  imap: ServerInput;
  smtp: ServerInput;
}
