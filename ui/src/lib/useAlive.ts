import { useEffect, useRef } from 'preact/hooks';

/** A flag that turns false when the component leaves the page, for answers that come late. */
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
