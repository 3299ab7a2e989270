import { useState } from 'preact/hooks';
import { invoke } from '../bridge';

/**
 * The place of the setup wizard. Until the wizard's own steps arrive, it
 * offers only the last step: marking setup as done.
 */
export function Wizard({ onDone }: { onDone: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const finish = () => {
    invoke('wizard_set_done', { done: true }).then(onDone, (e) => setError(String(e)));
  };
  return (
    <main class="shell">
      <h1>Welcome to Tamsolix</h1>
      <p class="lead">Let's set up your AI coworkers.</p>
      <div class="wizard-nav">
        <button class="primary" onClick={finish}>
          Finish setup
        </button>
      </div>
      {error !== null && <p class="error">{error}</p>}
    </main>
  );
}
