import { useEffect, useRef } from 'preact/hooks';
import { ErrorLine } from '../lib/ErrorLine';
import { canConnect } from './mailbox';
import { ServerFields } from './ServerFields';
import type { MailboxInput, MailPreset } from './types';

interface Props {
  preset: MailPreset;
  input: MailboxInput;
  onChange: (patch: Partial<MailboxInput>) => void;
  busy: boolean;
  error: string | null;
  onConnect: () => void;
  onBack: () => void;
}

/** An app password (or, for `other`, the mail password and the owner's own servers). */
export function PasswordForm({ preset, input, onChange, busy, error, onConnect, onBack }: Props) {
  const email = useRef<HTMLInputElement>(null);
  useEffect(() => email.current?.focus(), []);
  const own = preset.id === 'other';

  return (
    <>
      <label class="field">
        Your email address
        <input
          ref={email}
          inputMode="email"
          autocomplete="email"
          value={input.email}
          onInput={(e) => onChange({ email: e.currentTarget.value })}
        />
      </label>
      <label class="field">
        App password
        <input
          type="password"
          autocomplete="off"
          value={input.password}
          onInput={(e) => onChange({ password: e.currentTarget.value })}
        />
      </label>
      <label class="field">
        Your name on outgoing mail (optional)
        <input value={input.displayName} onInput={(e) => onChange({ displayName: e.currentTarget.value })} />
      </label>
      {own && (
        <>
          <label class="field">
            Sign-in name, if not your address
            <input value={input.username} onInput={(e) => onChange({ username: e.currentTarget.value })} />
          </label>
          <ServerFields
            label="Incoming (IMAP)"
            example="imap.example.com"
            value={input.imap}
            onChange={(imap) => onChange({ imap })}
          />
          <ServerFields
            label="Outgoing (SMTP)"
            example="smtp.example.com"
            value={input.smtp}
            onChange={(smtp) => onChange({ smtp })}
          />
        </>
      )}
      <div class="row">
        <button class="primary" disabled={busy || !canConnect(input)} onClick={onConnect}>
          {busy ? 'Signing in…' : 'Connect'}
        </button>
        <button onClick={onBack}>Back</button>
      </div>
      <p class="meta">Tamsolix signs in to check, then saves. It sends nothing and changes nothing.</p>
      <ErrorLine text={error} reveal />
    </>
  );
}
