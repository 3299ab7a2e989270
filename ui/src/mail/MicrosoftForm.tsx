import { ErrorLine } from '../lib/ErrorLine';
import type { MailboxInput } from './types';

interface Props {
  input: MailboxInput;
  onChange: (patch: Partial<MailboxInput>) => void;
  busy: boolean;
  error: string | null;
  onSignIn: () => void;
  onBack: () => void;
}

/**
 * Sign in with Microsoft. The command answers only once the owner has finished
 * in the browser (up to five minutes), so the form says it is waiting there.
 */
export function MicrosoftForm({ input, onChange, busy, error, onSignIn, onBack }: Props) {
  return (
    <>
      <label class="field">
        Your name on outgoing mail (optional; Microsoft's is used otherwise)
        <input
          value={input.displayName}
          onInput={(e) => onChange({ displayName: e.currentTarget.value })}
        />
      </label>
      <div class="row">
        <button class="primary" disabled={busy} onClick={onSignIn}>
          {busy ? 'Waiting for you in your browser…' : 'Sign in with Microsoft'}
        </button>
        <button disabled={busy} onClick={onBack}>
          Back
        </button>
      </div>
      <p class="meta">
        Your browser opens Microsoft's sign-in page. Tamsolix gets permission to read and send your mail,
        never your password, and you can withdraw it at any time in your Microsoft account.
      </p>
      <ErrorLine text={error} />
    </>
  );
}
