import { useEffect, useRef } from 'preact/hooks';
import { firstAnswerToCome } from './aim';

/**
 * For an area of decision buttons (the list, the asks): call what this gives
 * once the area's first answer is on the screen, saying whether it shows
 * decision buttons: the owner could aim at them a moment later (lib/aim).
 */
export function useFirstAnswer(): (withButtons?: boolean) => void {
  const answered = useRef<(withButtons?: boolean) => void>(() => {});
  useEffect(() => {
    answered.current = firstAnswerToCome();
    return () => answered.current();
  }, []);
  return (withButtons?: boolean) => answered.current(withButtons);
}
