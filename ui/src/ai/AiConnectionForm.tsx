import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, outsideLink } from '../bridge';
import { useAction } from '../lib/useAction';
import { hostOf, shortName, testText } from './format';
import { chatModels, defaultModel } from './models';
import type { AiPreset, TestAnswer } from './types';
import { ErrorLine } from '../lib/ErrorLine';

interface Props {
  preset: AiPreset;
  /** The card listed no AI connection: the new one takes both roles. */
  first: boolean;
  onClose: () => void;
}

/** Adds a connection for one preset, finds its default model and tests it. */
export function AiConnectionForm({ preset, first, onClose }: Props) {
  const [apiKey, setApiKey] = useState('');
  const [address, setAddress] = useState(preset.baseUrl);
  const { busy, error, run } = useAction();
  const [answer, setAnswer] = useState<TestAnswer | null>(null);
  const keyField = useRef<HTMLInputElement>(null);

  const custom = preset.id === 'custom';
  const showsAddress = preset.local || custom;
  const showsKey = preset.needsKey || custom;

  useEffect(() => keyField.current?.focus(), []);

  const saveAndTest = () =>
    run(async () => {
      const id = await invoke<number>('ai_add_connection', {
        preset: preset.id,
        name: shortName(preset),
        baseUrl: address === preset.baseUrl ? '' : address,
        apiKey: showsKey ? apiKey : null,
      });
      try {
        const models = chatModels(await invoke<string[]>('ai_models', { connectionId: id }));
        const model = defaultModel(preset.id, models);
        if (model === null) throw new Error('The provider answered but listed no chat models.');
        const tested = await invoke<TestAnswer>('ai_test', { connectionId: id, model });
        if (first) {
          await invoke('ai_set_role', { role: 'fast', connectionId: id, model });
          await invoke('ai_set_role', { role: 'strong', connectionId: id, model });
        }
        return tested;
      } catch (e) {
        // A connection that cannot answer must not stay behind half set up,
        // even when the owner has already left the form. A removal that
        // leaves the key in the keychain says so under the failure.
        const left = await invoke('delete_connection', { id }).then(
          () => null,
          (r) => String(r),
        );
        throw left === null ? e : `${String(e)}\n${left}`;
      }
    }, setAnswer);

  const keyDisabled = preset.needsKey && apiKey.trim() === '';
  return (
    <div>
      <h3>{preset.label}</h3>
      {preset.id === 'gemini' && (
        <ol class="steps">
          <li>
            Open{' '}
            <a href="#" onClick={outsideLink(preset.keyUrl ?? '')}>
              Google AI Studio
            </a>{' '}
            and sign in with any Google account.
          </li>
          <li>
            Press <b>Create API key</b>. No card is needed for the free tier.
          </li>
          <li>Copy the key and paste it below.</li>
        </ol>
      )}
      {preset.id !== 'gemini' && preset.keyUrl !== null && (
        <p class="meta">
          Get a key at{' '}
          <a href="#" onClick={outsideLink(preset.keyUrl)}>
            {hostOf(preset.keyUrl)}
          </a>
          .
        </p>
      )}
      {preset.local && (
        <p class="meta">Start {shortName(preset)} first, with at least one model downloaded.</p>
      )}
      {showsAddress && (
        <label class="field">
          Address
          <input
            type="text"
            value={address}
            placeholder="http://127.0.0.1:8080/v1"
            onInput={(e) => setAddress(e.currentTarget.value)}
          />
        </label>
      )}
      {showsKey && (
        <label class="field">
          {custom ? 'API key (if it needs one)' : 'API key'}
          <input
            ref={keyField}
            type="password"
            autocomplete="off"
            value={apiKey}
            onInput={(e) => setApiKey(e.currentTarget.value)}
          />
        </label>
      )}
      {answer === null ? (
        <div class="row">
          <button disabled={busy || keyDisabled} onClick={saveAndTest}>
            {busy ? 'Testing…' : 'Save and test'}
          </button>
          <button disabled={busy} onClick={onClose}>
            Cancel
          </button>
        </div>
      ) : (
        <>
          <p class="ok" role="status">
            Connected. {testText(answer)}
          </p>
          <div class="row">
            <button onClick={onClose}>Done</button>
          </div>
        </>
      )}
      <ErrorLine text={error} lines />
    </div>
  );
}
