import type { MailPreset } from './types';

interface Props {
  presets: MailPreset[];
  onPick: (preset: MailPreset) => void;
  onCancel: () => void;
}

/** "Which mail do you use?": one button per preset, and why one is missing. */
export function PresetChoice({ presets, onPick, onCancel }: Props) {
  return (
    <>
      <p>Which mail do you use?</p>
      <div class="row">
        {presets.map((p) => (
          <button key={p.id} title={p.note ?? ''} disabled={!p.available} onClick={() => onPick(p)}>
            {p.name}
          </button>
        ))}
        <button class="link" onClick={onCancel}>
          Cancel
        </button>
      </div>
      {presets
        .filter((p) => !p.available)
        .map((p) => (
          <p key={p.id} class="meta">
            {p.name}: {p.note ?? ''}
          </p>
        ))}
    </>
  );
}
