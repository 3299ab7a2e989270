import { useEffect, useRef } from 'preact/hooks';

/**
 * True while the component is on the page. A command's answer can arrive
 * after its part left (the owner pressed "Run setup again"); such answers
 * must not set state.
 */
export function useOnPage() {
  const onPage = useRef(true);
  useEffect(() => {
    onPage.current = true;
    return () => {
      onPage.current = false;
    };
  }, []);
  return onPage;
}
