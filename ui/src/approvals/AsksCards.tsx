import { useEffect, useLayoutEffect } from 'preact/hooks';
import { invoke } from '../bridge';
import { useEvent } from '../lib/useEvent';
import { useFirstAnswer } from '../lib/useFirstAnswer';
import { usePolling } from '../lib/usePolling';
import { useOnPage } from '../lib/useOnPage';
import { AskCard } from './AskCard';
import { PlaceLine } from './PlaceLine';
import { texts } from './texts';
import type { McpAsk } from './types';
import { useHeldPlaces } from './useHeldPlaces';
import { areaTouched, changedAbove, whenAreaSettled } from './useStillList';

const READ_EVERY_MS = 3000;

/**
 * One card per assistant's ask waiting for the owner's Allow; nothing while
 * none waits. Read at once, every 3 s, and whenever an assistant asks. An
 * answered ask leaves a short line in its card's place for a moment.
 */
export function AsksCards() {
  const onPage = useOnPage();
  // An ask that goes (answered, withdrawn, timed out) keeps its place while
  // the owner is at the asks or the list below them: at the page's top no
  // scrolling could make up for it. A new ask shows at once, after the
  // others, even to an owner the window knows nothing of yet (see
  // useStillList: the window was brought forward for it).
  const places = useHeldPlaces<McpAsk>('ask', { touched: areaTouched, newAtEnd: true });
  useEffect(() => whenAreaSettled(places.settle), []);
  // A card that comes or goes here moves the approvals list below, which then
  // makes up for it before the page is painted.
  useLayoutEffect(changedAbove);

  const answered = useFirstAnswer();
  // A failed read keeps what the list held; the next read tries again.
  const read = () =>
    invoke<McpAsk[]>('mcp_asks').then(
      (list) => {
        if (onPage.current) places.take(list);
        answered();
      },
      () => answered(),
    );
  usePolling(read, READ_EVERY_MS);

  useEvent('mcp-ask', read);

  // `false` means the ask had already ended (timed out, or its assistant gave
  // up): nothing was allowed, which is what the line then says.
  const answer = (ask: McpAsk, allow: boolean) =>
    places.during(
      [ask],
      async () => {
        const took = await invoke<boolean>('mcp_answer', { id: ask.id, allow });
        return { decided: new Map([[ask.id, allow && took ? texts.allowed : texts.notAllowed]]) };
      },
      read,
    );

  return (
    <>
      {places.rows.map((row) =>
        row.line !== null ? (
          <PlaceLine
            key={`line-${row.item.id}`}
            place={`ask-${row.item.id}`}
            class="card ask"
            text={row.line.tone === 'gone' ? texts.gone : row.line.text}
            height={row.line.height}
            focus={row.line.focus}
          />
        ) : (
          <AskCard
            key={row.item.id}
            ask={row.item}
            answering={row.holders > 0}
            answer={(allow) => answer(row.item, allow)}
          />
        ),
      )}
    </>
  );
}
