import { useEffect, useRef, useState } from 'preact/hooks';
import { idleDryRun, runDryRun, type DryRunState } from './dryRun';
import { useShown } from './useShown';
import { texts } from './texts';

const buttonLabel = { idle: texts.readMyLastTwoDays, running: texts.readingYourMail, done: texts.runItAgain, failed: texts.runItAgain };

/** The "See it work" step: a dry run of inbox triage on the last two days of mail. */
export function DryRunCard() {
  const [state, setState] = useState<DryRunState>(idleDryRun);
  // From the click until the watching ends; covers the start before the phase says running.
  const [busy, setBusy] = useState(false);
  const shown = useShown();
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const start = () => {
    setBusy(true);
    const io = {
      shown: () => shown.current,
      wait: (ms: number) => new Promise<void>((resolve) => (timer.current = setTimeout(resolve, ms))),
      now: () => Date.now(),
    };
    runDryRun(io, (patch) => setState((s) => ({ ...s, ...patch }))).finally(() => {
      if (shown.current) setBusy(false);
    });
  };

  const { phase, run, digest, drafts, error } = state;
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
      {phase === 'done' && run && (
        <>
          {run.summary && <p class="ok">{run.summary}</p>}
          {digest ? <div class="pre digest">{digest}</div> : <p class="meta">{texts.noMail}</p>}
          {drafts.length > 0 && (
            <>
              <h3>{texts.draftsHeading}</h3>
              {drafts.map((d) => (
                <div class="approval" key={d.id}>
                  <p class="meta">
                    {texts.to}
                    {d.toAddr}
                  </p>
                  {d.subject && <p class="subject">{d.subject}</p>}
                  <div class="pre">{d.body}</div>
                </div>
              ))}
              <p class="meta">{texts.draftsNote}</p>
            </>
          )}
        </>
      )}
      {phase === 'failed' && run && (
        <p class="error">{run.error || run.summary || texts.runDidNotFinish}</p>
      )}
      {error !== null && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
