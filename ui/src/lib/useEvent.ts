import { useEffect, useRef } from 'preact/hooks';
import { listen, type EventMessage } from '../bridge';

/**
 * Subscribes to a back-end event while the component is on the page. The
 * subscription may answer after the component left: it is then ended at once.
 * The latest `handler` is always the one called.
 */
export function useEvent<T>(event: string, handler: (message: EventMessage<T>) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let gone = false;
    let stop: (() => Promise<void>) | null = null;
    listen<T>(event, (m) => latest.current(m)).then(
      (unlisten) => {
        if (gone) unlisten().catch(() => {});
        else stop = unlisten;
      },
      () => {},
    );
    return () => {
      gone = true;
      stop?.().catch(() => {});
    };
  }, [event]);
}
