import { presetIdOf } from './format';
import type { AiPreset, ConnectionRow } from './types';

interface Props {
  connections: ConnectionRow[];
  presets: AiPreset[];
  models: Map<number, string[]>;
  onRemove: (id: number) => void;
}

/** The AI connections, each with its provider, its model count and Remove. */
export function ConnectionList({ connections, presets, models, onRemove }: Props) {
  if (connections.length === 0) return null;
  return (
    <ul class="list">
      {connections.map((c) => {
        const presetId = presetIdOf(c.configJson);
        const label = presets.find((p) => p.id === presetId)?.label ?? presetId;
        const list = models.get(c.id);
        return (
          <li key={c.id}>
            <b>{c.name}</b>{' '}
            <span class="meta">
              {label}
              {list !== undefined && ` · ${list.length} models`}
            </span>
            <button class="small" aria-label={`Remove ${c.name}`} onClick={() => onRemove(c.id)}>
              Remove
            </button>
          </li>
        );
      })}
    </ul>
  );
}
