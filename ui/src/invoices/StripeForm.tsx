import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, outsideLink } from '../bridge';
import { useAction } from '../lib/useAction';
import { stripeDoneText } from './format';
import type { StripeCheck, FormProps } from './types';
import { ErrorLine } from '../lib/ErrorLine';

const apiKeysPage = 'https://dashboard.stripe.com/apikeys';

/** Connects Stripe with a restricted key and shows what the check found. */
export function StripeForm({ onCancel, onDone }: FormProps) {
  const [key, setKey] = useState('');
  const { busy, error, run } = useAction();
  const [check, setCheck] = useState<StripeCheck | null>(null);
  const keyField = useRef<HTMLInputElement>(null);

  useEffect(() => keyField.current?.focus(), []);

  const connect = () =>
    run(
      () => invoke<{ id: number; check: StripeCheck }>('stripe_connect', { key }),
      (answer) => {
        setKey('');
        setCheck(answer.check);
      },
    );

  return (
    <div>
      <h3>Connect Stripe (read-only)</h3>
      {check !== null ? (
        <>
          <p class="ok" role="status">
            {stripeDoneText(check)}
          </p>
          {check.warning !== null && <p class="warn">{check.warning}</p>}
          <div class="row">
            <button onClick={onDone}>Done</button>
          </div>
        </>
      ) : (
        <>
          <ol class="steps">
            <li>In Stripe, open Developers, then API keys, and press Create restricted key.</li>
            <li>
              Name it Tamsolix. Set Invoices to Read and Customers to Read. Leave everything else on
              None.
            </li>
            <li>
              Create it, copy the key (it starts with <code>rk_live_</code>) and paste it here.
            </li>
          </ol>
          <p class="meta">
            <a href="#" onClick={outsideLink(apiKeysPage)}>
              Open Stripe's API keys page
            </a>
          </p>
          <label class="field">
            Restricted key
            <input
              ref={keyField}
              type="password"
              autocomplete="off"
              value={key}
              onInput={(e) => setKey(e.currentTarget.value)}
            />
          </label>
          <div class="row">
            <button class="primary" disabled={busy || key.trim() === ''} onClick={connect}>
              {busy ? 'Checking…' : 'Connect'}
            </button>
            <button onClick={onCancel}>Cancel</button>
          </div>
          <p class="meta">
            Tamsolix reads your open invoices once to check the key, then saves it in your
            computer's keychain. It never changes anything in Stripe.
          </p>
          <ErrorLine text={error} />
        </>
      )}
    </div>
  );
}
