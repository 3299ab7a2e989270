import { useEffect, useRef } from 'preact/hooks';
import { usePolling } from '../lib/usePolling';
import { checkField, type CheckField, type Step } from './steps';
import { runCheck } from './checks';

/** How often the current step's check is read again. */
export const checkEveryMs = 2000;

/**
 * Runs the current step's check at once and then every 2 seconds, and hands
 * each result to `record` with the field it belongs to. A result that comes
 * back after the step changed (or the wizard left the page) is dropped: an
 * AI check answered late must not touch anything once the owner is on Mail.
 */
export function useStepCheck(step: Step, record: (field: CheckField, passed: boolean) => void) {
  // One token per showing of a step; a check's answer counts only while its token is current.
  const turn = useRef<object | null>(null);
  useEffect(() => {
    const mine = {};
    turn.current = mine;
    return () => {
      if (turn.current === mine) turn.current = null;
    };
  }, [step]);

  usePolling(
    () => {
      const field = checkField(step);
      if (!field) return;
      const mine = turn.current;
      runCheck(field).then((passed) => {
        if (mine !== null && turn.current === mine) record(field, passed);
      });
    },
    checkEveryMs,
    [step],
  );
}
