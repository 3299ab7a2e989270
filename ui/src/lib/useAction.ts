import { useRef, useState } from 'preact/hooks';
import { useOnPage } from './useOnPage';

/**
 * One action of a part (a button's command call): while it runs the part is
 * busy; each run clears the last failure; a failure leaves its text in
 * `error`. A run started while one is still going does nothing, so a second
 * click never makes a second call. Once the part has left the page its
 * answer changes nothing.
 */
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const going = useRef(false);
  const onPage = useOnPage();

  /** Runs `call`; `done` gets its answer while the part is on the page. Resolves to whether it succeeded. */
  const run = async <T>(call: () => Promise<T>, done?: (answer: T) => void): Promise<boolean> => {
    if (going.current) return false;
    going.current = true;
    setBusy(true);
    setError(null);
    try {
      const answer = await call();
      if (onPage.current) done?.(answer);
      return true;
    } catch (e) {
      if (onPage.current) setError(String(e));
      return false;
    } finally {
      going.current = false;
      if (onPage.current) setBusy(false);
    }
  };

  return { busy, error, setError, run, onPage };
}
