import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useAction } from '../lib/useAction';
import { emptyMailboxInput, newMailbox, reportText } from './mailbox';
import { MicrosoftForm } from './MicrosoftForm';
import { PasswordForm } from './PasswordForm';
import { PresetChoice } from './PresetChoice';
import { PresetSteps } from './PresetSteps';
import type { AddedMailbox, MailboxInput, MailPreset } from './types';

interface Props {
  presets: MailPreset[];
  onCancel: () => void;
  onDone: () => void;
}

/**
 * Adding a mailbox: the choice of preset, then that preset's form, then the
 * connected view. The typed values belong to the whole form, so "Back" and
 * another preset show them again.
 */
export function AddMailboxForm({ presets, onCancel, onDone }: Props) {
  const [preset, setPreset] = useState<MailPreset | null>(null);
  const [input, setInput] = useState<MailboxInput>(emptyMailboxInput);
  const { busy, error, run } = useAction();
  // The connected line, fixed when the add succeeded: who was connected and the report.
  const [connected, setConnected] = useState<string | null>(null);

  const change = (patch: Partial<MailboxInput>) => setInput((old) => ({ ...old, ...patch }));

  const add = (who: string, call: () => Promise<AddedMailbox>, onSuccess?: () => void) =>
    run(call, (added) => {
      onSuccess?.();
      setConnected(`${who} is connected. ${reportText(added.report)}`);
    });

  const connect = (chosen: MailPreset) =>
    add(
      input.email,
      () => invoke<AddedMailbox>('mail_add', { mailbox: newMailbox(chosen, input) }),
      () => change({ password: '' }),
    );

  const signIn = () =>
    add('Your mailbox', () =>
      invoke<AddedMailbox>('mail_add_microsoft', {
        displayName: input.displayName.trim() === '' ? null : input.displayName,
      }),
    );

  let body;
  if (connected !== null) {
    body = (
      <>
        <p class="ok" role="status">
          {connected}
        </p>
        <div class="row">
          <button onClick={onDone}>Done</button>
        </div>
      </>
    );
  } else if (preset === null) {
    body = <PresetChoice presets={presets} onPick={setPreset} onCancel={onCancel} />;
  } else {
    const back = () => setPreset(null);
    body = (
      <>
        <PresetSteps preset={preset} />
        {preset.signIn === 'microsoft' ? (
          <MicrosoftForm input={input} onChange={change} busy={busy} error={error} onSignIn={signIn} onBack={back} />
        ) : (
          <PasswordForm
            preset={preset}
            input={input}
            onChange={change}
            busy={busy}
            error={error}
            onConnect={() => connect(preset)}
            onBack={back}
          />
        )}
      </>
    );
  }
  return <div class="setup">{body}</div>;
}
