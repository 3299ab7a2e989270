import { useEffect, useRef } from 'preact/hooks';

/**
 * Calls `read` at once and then every `ms` milliseconds while the component
 * is on the page; a change of `deps` starts again from a fresh call. The
 * latest `read` is always the one called, so it may close over state.
 */
export function usePolling(read: () => void, ms: number, deps: unknown[] = []) {
  const latest = useRef(read);
  latest.current = read;
  useEffect(() => {
    latest.current();
    const timer = setInterval(() => latest.current(), ms);
    return () => clearInterval(timer);
  }, [ms, ...deps]);
}
