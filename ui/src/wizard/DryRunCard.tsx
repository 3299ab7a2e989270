import { useEffect, useRef, useState } from 'preact/hooks';
import { idleDryRun, runDryRun, type DryRunState, type Phase } from './dryRun';
import { useOnPage } from '../lib/useOnPage';
import { DryRunResult } from './DryRunResult';
import { texts } from './texts';

const buttonLabel: Record<Phase, string> = {
  idle: texts.readMyLastTwoDays,
  running: texts.readingYourMail,
  done: texts.runItAgain,
  failed: texts.runItAgain,
};

/** The "See it work" step: a dry run of inbox triage on the last two days of mail. */
export function DryRunCard() {
  const [state, setState] = useState<DryRunState>(idleDryRun);
  // From the click until the watching ends; covers the start before the phase says running.
  const [busy, setBusy] = useState(false);
  const onPage = useOnPage();
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const start = () => {
    setBusy(true);
    const io = {
      shown: () => onPage.current,
      wait: (ms: number) => new Promise<void>((resolve) => (timer.current = setTimeout(resolve, ms))),
      now: () => Date.now(),
    };
    runDryRun(io, (patch) => setState((s) => ({ ...s, ...patch }))).finally(() => {
      if (onPage.current) setBusy(false);
    });
  };

  const { phase } = state;
  const running = phase === 'running';
  return (
    <section class="card" aria-busy={running}>
      <h2>{texts.dryRunHeading}</h2>
      <p class="meta">{texts.dryRunNote}</p>
      <div class="row">
        <button class="primary" disabled={busy || running} onClick={start}>
          {buttonLabel[phase]}
        </button>
      </div>
      {/* The result comes minutes after the click: read it out when it arrives. */}
      <div aria-live="polite">
        <DryRunResult state={state} />
      </div>
    </section>
  );
}
