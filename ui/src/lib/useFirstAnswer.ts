import { useEffect, useRef } from 'preact/hooks';
import { firstAnswerToCome } from './aim';

/**
 * For an area of decision buttons (the list, the asks): call what this gives
 * once the area's first answer is on the page: with every area answered, the
 * next frame shows the owner the page (lib/aim).
 */
export function useFirstAnswer(): () => void {
  const answered = useRef<() => void>(() => {});
  useEffect(() => {
    answered.current = firstAnswerToCome();
    return () => answered.current();
  }, []);
  return () => answered.current();
}
