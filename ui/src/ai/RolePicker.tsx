import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { choiceValue, parseChoiceValue } from './format';
import type { ConnectionRow, Role, RoleChoice } from './types';
import { ErrorLine } from '../lib/ErrorLine';

interface Props {
  role: Role;
  label: string;
  connections: ConnectionRow[];
  models: Map<number, string[]>;
  choice: RoleChoice | null;
  onChosen: () => void;
}

/** One role's model, chosen from the model lists of every connection. */
export function RolePicker({ role, label, connections, models, choice, onChosen }: Props) {
  const onPage = useOnPage();
  const [error, setError] = useState<string | null>(null);

  const choose = (value: string) => {
    const chosen = parseChoiceValue(value);
    if (chosen === null) return;
    invoke('ai_set_role', { role, connectionId: chosen.connectionId, model: chosen.model }).then(
      () => {
        if (!onPage.current) return;
        setError(null);
        onChosen();
      },
      (e) => onPage.current && setError(String(e)),
    );
  };

  // A saved model the provider no longer lists (or whose list has not come
  // yet) still shows, so the picker never claims a choice the core lacks.
  const listed = choice !== null && (models.get(choice.connectionId) ?? []).includes(choice.model);
  const id = `ai-role-${role}`;
  return (
    <div class="field">
      <label for={id}>{label}</label>
      <select
        id={id}
        value={choice === null ? '' : choiceValue(choice)}
        onChange={(e) => choose(e.currentTarget.value)}
      >
        {choice === null && <option value="">Choose a model…</option>}
        {choice !== null && !listed && <option value={choiceValue(choice)}>{choice.model}</option>}
        {connections.map((c) => (
          <optgroup key={c.id} label={c.name}>
            {(models.get(c.id) ?? []).map((m) => (
              <option key={m} value={choiceValue({ connectionId: c.id, model: m })}>
                {m}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      <ErrorLine text={error} />
    </div>
  );
}
