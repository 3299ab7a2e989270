// What the approvals section and the asks cards say to the owner, in one place.

export const texts = {
  heading: 'Waiting for your OK ',
  allJobs: 'All jobs',
  jobFilter: 'Show the items of',
  selectAll: 'Select all',
  selectNone: 'Select none',
  bulkBefore: 'Approve ',
  bulkAfter: ' selected',
  nothingWaiting:
    'Nothing is waiting. When a job wants to send something, it appears here (and on your phone, if you set one up).',
  showDecided: 'Recently decided',
  hideDecided: 'Hide decided',
  selectItem: 'Select #',
  dryRunBadge: 'dry run: cannot be sent',
  expiresIn: ' · expires in ',
  day: ' day',
  to: 'To: ',
  lastAttemptFailed: 'Last attempt failed: ',
  approve: 'Approve and send',
  sending: 'Sending…',
  sentTo: 'Sent to ',
  sent: 'Sent.',
  skipped: 'Skipped.',
  saved: 'Saved.',
  notSent: 'Not sent: ',
  alreadyBeingSent: 'Already being sent: this is going out right now.',
  notSkipped: 'Not skipped: ',
  newItem: ' new item',
  newItems: ' new items',
  showNew: 'show',
  gone: 'No longer waiting.',
  expired: 'Expired.',
  allowed: 'Allowed.',
  notAllowed: 'Not allowed.',
  loading: 'Loading…',
  edit: 'Edit',
  skip: 'Skip',
  save: 'Save text',
  cancel: 'Cancel',
  itemText: 'Text to send',
  asks: ' asks',
  allow: 'Allow',
  dontAllow: "Don't allow",
  askTimeout: "Unanswered after 10 minutes counts as Don't allow.",
  // What a click decides, said when the list moved under the pointer:
  // "… this is now Skip for the mail to … . Click again to skip it."
  mailTo: 'the mail to ',
  ask: "'s ask ",
  sendIt: 'send it',
  skipIt: 'skip it',
  allowIt: 'allow it',
  turnItDown: 'turn it down',
} as const;

/** Owner-facing words for an item's status in the decided table. */
export const statusLabels: Record<string, string> = {
  sending: 'Sending',
  sent: 'Sent',
  rejected: 'Skipped',
  expired: 'Expired',
  pending: '',
};

/** Owner-facing words for who decided an item. */
export const viaLabels: Record<string, string> = {
  app: 'in the app',
  phone: 'on your phone',
  'trust-rule': 'automatically',
};

/** The line of an item decided elsewhere while the owner was at the list, by who decided it. */
export const goneLabels: Record<string, string> = {
  phone: 'Decided on the phone.',
  mcp: 'Decided by an assistant.',
  'trust-rule': 'Decided automatically.',
  tamsolix: 'Withdrawn by its job.',
  app: 'Decided in the app.',
};
