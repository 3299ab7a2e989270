import { useEffect, useRef } from 'preact/hooks';

/** A ref that is true while the component is on the page; answers that come later must not set state. */
export function useShown() {
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}
