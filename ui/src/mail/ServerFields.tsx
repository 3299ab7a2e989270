import type { Security, ServerInput } from './types';

interface Props {
  label: string;
  example: string;
  value: ServerInput;
  onChange: (value: ServerInput) => void;
}

/** One server of the `other` preset: host, port and security on one row. */
export function ServerFields({ label, example, value, onChange }: Props) {
  return (
    <div class="field" role="group" aria-label={label}>
      <span>{label}</span>
      <div class="row">
        <input
          aria-label={`${label} server`}
          placeholder={example}
          value={value.host}
          onInput={(e) => onChange({ ...value, host: e.currentTarget.value })}
        />
        <input
          aria-label={`${label} port`}
          type="number"
          min={1}
          max={65535}
          class="port"
          value={value.port}
          onInput={(e) => onChange({ ...value, port: e.currentTarget.value })}
        />
        <select
          aria-label={`${label} security`}
          value={value.security}
          onChange={(e) => onChange({ ...value, security: e.currentTarget.value as Security })}
        >
          <option value="tls">TLS</option>
          <option value="starttls">STARTTLS</option>
          <option value="plain">None (this computer only)</option>
        </select>
      </div>
    </div>
  );
}
