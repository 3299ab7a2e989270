import { useEffect, useState } from 'preact/hooks';
import { invoke } from './bridge';
import type { CoreInfo } from './types';
import { UpdateCard } from './UpdateCard';
import { Wizard } from './wizard/Wizard';
import { AsksCards } from './approvals/AsksCards';
import { ApprovalsSection } from './approvals/ApprovalsSection';
import { JobsSection } from './jobs/JobsSection';
import { MailSection } from './mail/MailSection';
import { InvoicesSection } from './invoices/InvoicesSection';
import { PhoneSection } from './phone/PhoneSection';
import { AiSection } from './ai/AiSection';
import { ConnectorSection } from './connector/ConnectorSection';
import { DataSection } from './data/DataSection';

type View = 'waiting' | 'wizard' | 'main';

/** The root: a loading line until wizard_done answers, then the wizard or the main page. */
export function App() {
  const [view, setView] = useState<View>('waiting');
  const [core, setCore] = useState<CoreInfo | null>(null);
  const [coreError, setCoreError] = useState<string | null>(null);

  useEffect(() => {
    // Both at once; core_info is asked only this once for the page's life.
    invoke<CoreInfo>('core_info').then(setCore, (e) => setCoreError(String(e)));
    invoke<boolean>('wizard_done').then(
      (done) => setView(done ? 'main' : 'wizard'),
      () => setView('main'),
    );
  }, []);

  // A slow first answer must not look like a window that hangs.
  if (view === 'waiting') {
    return (
      <main class="shell" aria-busy="true">
        <p class="meta">Loading…</p>
      </main>
    );
  }

  if (view === 'wizard') {
    const asks = (
      <div class="shell-top">
        <AsksCards />
      </div>
    );
    return <Wizard onDone={() => setView('main')} top={asks} />;
  }

  const runSetupAgain = () => {
    invoke('wizard_set_done', { done: false }).then(
      () => setView('wizard'),
      () => {},
    );
  };

  return (
    <main class="shell">
      <h1>Tamsolix</h1>
      <p class="lead">Your AI coworkers, on your own computer.</p>
      <UpdateCard />
      {core && (
        <p class="meta">
          Core {core.version} running. Data folder: <code>{core.dataDir}</code>
        </p>
      )}
      {coreError !== null && <p class="error">The core did not answer: {coreError}</p>}
      <AsksCards />
      <ApprovalsSection />
      <JobsSection />
      <MailSection />
      <InvoicesSection />
      <PhoneSection />
      <AiSection />
      <ConnectorSection />
      <DataSection />
      <p class="hint">
        Closing this window keeps Tamsolix running in the tray. Quit from the tray menu.{' '}
        <button class="link" onClick={runSetupAgain}>
          Run setup again
        </button>
      </p>
    </main>
  );
}
