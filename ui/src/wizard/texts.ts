// Every text the setup wizard shows the owner, in one place.

export const texts = {
  heading: 'Set up Tamsolix',

  back: 'Back',
  start: 'Start',
  next: 'Next',
  skipForNow: 'Skip for now',
  skipSetup: 'Skip setup',
  finishWithoutSwitchingOn: 'Finish without switching on',
  addAiFirst: 'Add an AI first',
  connectMailboxFirst: 'Connect a mailbox first',

  welcomeHeading: 'Your AI coworker, on your own computer',
  welcomeText:
    'Tamsolix reads your inbox, sorts it, and drafts the replies that need you. It sends nothing until you say so.',
  welcomeNote:
    'Setup takes about ten minutes: an AI to think with, your mailbox, and if you like, your phone for approvals. Then you see it work on your last two days of mail, without anything being sent, moved or marked read.',

  aiNote:
    'Pick the AI Tamsolix thinks with. It runs on your own account, so Ostrelvane never sees your mail. A free Gemini key is enough.',
  // The mail note has "app password" in bold between these two pieces.
  mailNoteBefore: 'Connect the mailbox to sort. Most providers want an ',
  mailNoteBold: 'app password',
  mailNoteAfter:
    ': a separate password only for Tamsolix, which you can cancel at any time without changing your real one. The steps for your provider appear when you pick it.',
  phoneNote:
    'Optional. Get the morning summary on your phone and approve replies from there. You can add this later.',

  dryRunHeading: 'See it work',
  dryRunNote:
    'Tamsolix reads the last 48 hours of your inbox, sorts each mail and drafts the replies that need you. This is a dry run: nothing is sent, moved or marked read.',
  readMyLastTwoDays: 'Read my last two days',
  readingYourMail: 'Reading your mail…',
  runItAgain: 'Run it again',
  noMail: 'No mail in the last 48 hours, so there is nothing to sort yet.',
  draftsHeading: 'Replies it would have drafted for you',
  to: 'To ',
  draftsNote: 'When it runs for real, drafts like these wait for your OK before anything goes out.',
  runDidNotFinish: 'The run did not finish.',
  overFiveMinutes:
    'This is taking longer than five minutes. It keeps going in the background; its result will be under Jobs.',

  switchOnHeading: 'Switch on inbox triage',
  when: 'When:',
  replies: 'Replies:',
  switchOnNote: 'You can change both later under Jobs, and switch it off at any time.',
  switchOnAndFinish: 'Switch on and finish',
} as const;

/** The step list's labels, step 1 first. */
export const stepLabels = ['Welcome', 'AI', 'Mail', 'Phone', 'See it work', 'Switch on'] as const;
