import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { usePolling } from '../lib/usePolling';
import { AskCard } from './AskCard';
import type { McpAsk } from './types';

const READ_EVERY_MS = 3000;

/**
 * One card per assistant's ask waiting for the owner's Allow; nothing while
 * none waits. Read at once, every 3 s, and whenever an assistant asks.
 */
export function AsksCards() {
  const [asks, setAsks] = useState<McpAsk[]>([]);
  const onPage = useRef(true);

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

  const latestRead = useRef(read);
  latestRead.current = read;
  useEffect(() => {
    onPage.current = true;
    let stop: (() => Promise<void>) | null = null;
    listen('mcp-ask', () => latestRead.current()).then(
      (unlisten) => {
        if (onPage.current) stop = unlisten;
        else unlisten().catch(() => {});
      },
      () => {},
    );
    return () => {
      onPage.current = false;
      stop?.().catch(() => {});
    };
  }, []);

  return (
    <>
      {asks.map((ask) => (
        <AskCard key={ask.id} ask={ask} onAnswered={read} />
      ))}
    </>
  );
}
