import { aimedAt } from '../lib/aim';
import { useAction } from '../lib/useAction';
import { ErrorLine } from '../lib/ErrorLine';
import { askName } from './labels';
import { texts } from './texts';
import type { McpAsk } from './types';

interface Props {
  ask: McpAsk;
  /** Whether an answer to this ask is on its way. */
  answering: boolean;
  /** Sends the owner's answer; rejects with the failure text. */
  answer: (allow: boolean) => Promise<void>;
}

/**
 * One waiting ask with its Allow and Don't allow. Both are off while an
 * answer is on its way: an Allow of an approve ask sends a mail.
 */
export function AskCard({ ask, answering, answer }: Props) {
  const action = useAction();
  const busy = action.busy || answering;
  const what = askName(ask);
  return (
    <section class="card ask" data-place={`ask-${ask.id}`}>
      <h2>
        {ask.client}
        {texts.asks}
      </h2>
      <p class="pre">{ask.summary}</p>
      <div class="row">
        <button disabled={busy} onClick={(e) => aimedAt(e, { what, act: texts.allowIt }) && action.run(() => answer(true))}>
          {texts.allow}
        </button>
        <button
          disabled={busy}
          onClick={(e) => aimedAt(e, { what, act: texts.turnItDown }) && action.run(() => answer(false))}
        >
          {texts.dontAllow}
        </button>
        <span class="meta">{texts.askTimeout}</span>
      </div>
      <ErrorLine text={action.error} />
    </section>
  );
}
