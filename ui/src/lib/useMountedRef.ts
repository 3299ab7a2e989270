import { useEffect, useRef } from 'preact/hooks';

/**
 * A ref that reads true while the component is on the page and false once it
 * has left. A command's answer can arrive after its part was removed (the
 * owner moved to another wizard step while a mailbox test was running); such
 * an answer must not set state.
 */
export function useMountedRef() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
