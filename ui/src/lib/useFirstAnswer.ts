import { useEffect, useRef } from 'preact/hooks';
import { firstAnswerToCome } from './aim';

/**
 * For an area of decision buttons (the list, the asks): call what this gives
 * once the area's first answer is on the screen. Until every area's is, the
 * owner cannot have aimed at a button (lib/aim).
 */
export function useFirstAnswer(): () => void {
  const answered = useRef<() => void>(() => {});
  useEffect(() => {
    answered.current = firstAnswerToCome();
    return answered.current;
  }, []);
  return () => answered.current();
}
