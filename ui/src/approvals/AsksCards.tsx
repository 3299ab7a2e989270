import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useEvent } from '../lib/useEvent';
import { usePolling } from '../lib/usePolling';
import { useOnPage } from '../lib/useOnPage';
import { AskCard } from './AskCard';
import type { McpAsk } from './types';

const READ_EVERY_MS = 3000;

/**
 * One card per assistant's ask waiting for the owner's Allow; nothing while
 * none waits. Read at once, every 3 s, and whenever an assistant asks.
 */
export function AsksCards() {
  const [asks, setAsks] = useState<McpAsk[]>([]);
  const onPage = useOnPage();

  // A failed read keeps what the list held; the next read tries again.
  const read = () => {
    invoke<McpAsk[]>('mcp_asks').then(
      (list) => {
        if (onPage.current) setAsks(list);
      },
      () => {},
    );
  };
  usePolling(read, READ_EVERY_MS);

  useEvent('mcp-ask', read);

  return (
    <>
      {asks.map((ask) => (
        <AskCard key={ask.id} ask={ask} onAnswered={read} />
      ))}
    </>
  );
}
