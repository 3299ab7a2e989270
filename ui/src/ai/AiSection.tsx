import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { AiConnectionForm } from './AiConnectionForm';
import { ConnectionList } from './ConnectionList';
import { ConnectionTest } from './ConnectionTest';
import { RolePicker } from './RolePicker';
import { SpendingBlock } from './SpendingBlock';
import { chatModels } from './models';
import type { AiPreset, AiSettings, ConnectionRow } from './types';
import { ErrorLine } from '../lib/ErrorLine';

/** The "AI" card: connections, the two roles, the test and this month's spending. */
export function AiSection() {
  const onPage = useOnPage();
  const [presets, setPresets] = useState<AiPreset[]>([]);
  const [connections, setConnections] = useState<ConnectionRow[]>([]);
  const [settings, setSettings] = useState<AiSettings | null>(null);
  const [models, setModels] = useState<Map<number, string[]>>(new Map());
  const [error, setError] = useState<string | null>(null);
  const [formFor, setFormFor] = useState<AiPreset | null>(null);
  // Connections whose model list was asked for while the card is shown: the
  // list comes from the provider, so each is asked once, answered or not.
  const asked = useRef(new Set<number>());

  const askModels = (id: number) => {
    asked.current.add(id);
    invoke<string[]>('ai_models', { connectionId: id }).then(
      (ids) => onPage.current && setModels((m) => new Map(m).set(id, chatModels(ids))),
      () => onPage.current && setModels((m) => new Map(m).set(id, [])),
    );
  };

  // After a removal that failed the list is read again (the connection may be
  // gone though its key stayed in the keychain), but the failure must stay on
  // the card: a fresh read clears only its own earlier error.
  const reload = async (keepError = false) => {
    let rows: ConnectionRow[];
    let read: AiSettings;
    try {
      rows = (await invoke<ConnectionRow[]>('list_connections')).filter((c) => c.kind === 'ai');
      if (!onPage.current) return;
      setConnections(rows);
      read = await invoke<AiSettings>('ai_settings');
    } catch (e) {
      if (onPage.current) setError(String(e));
      return;
    }
    if (!onPage.current) return;
    setSettings(read);
    if (!keepError) setError(null);
    for (const c of rows) if (!asked.current.has(c.id)) askModels(c.id);
  };

  useEffect(() => {
    invoke<AiPreset[]>('ai_presets').then(
      (list) => onPage.current && setPresets(list),
      () => {},
    );
    reload();
  }, []);

  const remove = (id: number) => {
    invoke('delete_connection', { id }).then(
      () => reload(),
      (e) => {
        if (!onPage.current) return;
        setError(String(e));
        return reload(true);
      },
    );
  };

  const closeForm = () => {
    setFormFor(null);
    reload();
  };

  const first = connections.length === 0;
  return (
    <section class="card">
      <h2>AI</h2>
      <p class="meta">
        Tamsolix uses the AI you choose, on your own account. A free Google Gemini key is enough
        to start; a model on this computer (Ollama, LM Studio) costs nothing at all.
      </p>
      <ConnectionList connections={connections} presets={presets} models={models} onRemove={remove} />
      {formFor === null && presets.length > 0 && (
        <div class="row">
          {presets.map((p) => (
            <button key={p.id} onClick={() => setFormFor(p)}>
              {p.id === 'gemini' && first ? 'Set up a free Gemini key' : `Add ${p.label}`}
            </button>
          ))}
        </div>
      )}
      {formFor !== null && <AiConnectionForm preset={formFor} first={first} onClose={closeForm} />}
      {connections.length > 0 && settings !== null && (
        <>
          <h3>Which model does what</h3>
          <RolePicker
            role="fast"
            label="Quick work (sorting, labelling)"
            connections={connections}
            models={models}
            choice={settings.fast}
            onChosen={() => reload()}
          />
          <RolePicker
            role="strong"
            label="Writing (drafts you will read)"
            connections={connections}
            models={models}
            choice={settings.strong}
            onChosen={() => reload()}
          />
          <ConnectionTest choice={settings.strong ?? settings.fast} onTested={() => reload()} />
          <SpendingBlock spend={settings.spend} onSaved={() => reload()} />
        </>
      )}
      <ErrorLine text={error} />
    </section>
  );
}
