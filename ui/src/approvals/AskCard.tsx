import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import { useOnPage } from '../lib/useOnPage';
import { texts } from './texts';
import type { McpAsk } from './types';

/** One waiting ask with its Allow and Don't allow. */
export function AskCard({ ask, onAnswered }: { ask: McpAsk; onAnswered: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const onPage = useOnPage();

  // Whether the answer reached the waiting call is not shown: an ask that
  // was answered or timed out simply leaves the list at the next read.
  const answer = (allow: boolean) => {
    setError(null);
    invoke<boolean>('mcp_answer', { id: ask.id, allow })
      .catch((e) => {
        if (onPage.current) setError(String(e));
      })
      .finally(onAnswered);
  };

  return (
    <section class="card ask">
      <h2>
        {ask.client}
        {texts.asks}
      </h2>
      <p class="pre">{ask.summary}</p>
      <div class="row">
        <button onClick={() => answer(true)}>{texts.allow}</button>
        <button onClick={() => answer(false)}>{texts.dontAllow}</button>
        <span class="meta">{texts.askTimeout}</span>
      </div>
      <ErrorLine text={error} />
    </section>
  );
}
