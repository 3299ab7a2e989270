import { useEffect, useRef } from 'preact/hooks';

/**
 * A flag that is true while the component is on the page. An answer that
 * arrives after the owner moved on (the wizard's next step, a closed form)
 * checks it before touching state.
 */
export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
