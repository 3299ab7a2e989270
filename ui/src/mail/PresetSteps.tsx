import { outsideLink } from '../bridge';
import { helpLinkLabel } from './mailbox';
import type { MailPreset } from './types';

/** The provider's own steps, shown as soon as the owner picks it. */
export function PresetSteps({ preset }: { preset: MailPreset }) {
  return (
    <>
      <h3>{preset.name}</h3>
      <ol class="steps">
        {preset.steps.map((step, i) => (
          <li key={i}>{step}</li>
        ))}
      </ol>
      {preset.helpUrl !== null && (
        <p class="meta">
          <a href="#" onClick={outsideLink(preset.helpUrl)}>
            {helpLinkLabel(preset)}
          </a>
        </p>
      )}
    </>
  );
}
