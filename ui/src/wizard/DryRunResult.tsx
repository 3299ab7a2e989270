import type { DryRunState } from './dryRun';
import { ErrorLine } from '../lib/ErrorLine';
import { texts } from './texts';

/** What the dry run found: its summary, digest and first drafts, or why it did not get there. */
export function DryRunResult({ state }: { state: DryRunState }) {
  const { phase, run, digest, drafts, error } = state;
  return (
    <>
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
      {/* A run that went well but whose result could not be read shows the read's failure alone. */}
      {phase === 'failed' && run && run.status !== 'ok' && (
        <ErrorLine text={run.error || run.summary || texts.runDidNotFinish} />
      )}
      <ErrorLine text={error} />
    </>
  );
}
