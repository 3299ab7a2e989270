// The wizard's six steps: what the step list marks, which check a step has,
// and what its forward button says and allows.
import { stepLabels, texts } from './texts';

/** A step number, 1 (Welcome) to 6 (Switch on). */
export type Step = number;
export const firstStep: Step = 1;
export const lastStep: Step = stepLabels.length;

/** What the checks of the AI, Mail and Phone steps last read. */
export interface Checks {
  ai: boolean;
  mail: boolean;
  phone: boolean;
}
export type CheckField = keyof Checks;
export const noChecksPassed: Checks = { ai: false, mail: false, phone: false };

const checkOfStep: Record<Step, CheckField> = { 2: 'ai', 3: 'mail', 4: 'phone' };

/** The field that the step's check fills; null for the steps without one. */
export function checkField(step: Step): CheckField | null {
  return checkOfStep[step] ?? null;
}

/** The class of a label in the step list: the current step, the ones before it, or none. */
export function stepClass(labelStep: Step, current: Step): 'now' | 'done' | undefined {
  if (labelStep === current) return 'now';
  return labelStep < current ? 'done' : undefined;
}

export interface ForwardButton {
  label: string;
  disabled: boolean;
  /** Why the button is disabled; null on an enabled one. */
  tooltip: string | null;
}

const enabled = (label: string): ForwardButton => ({ label, disabled: false, tooltip: null });
const until = (passed: boolean, tooltip: string): ForwardButton =>
  passed ? enabled(texts.next) : { label: texts.next, disabled: true, tooltip };

/** The button that moves on from a step; null on the last step, which has none. */
export function forwardButton(step: Step, checks: Checks): ForwardButton | null {
  switch (step) {
    case 1:
      return enabled(texts.start);
    case 2:
      return until(checks.ai, texts.addAiFirst);
    case 3:
      return until(checks.mail, texts.connectMailboxFirst);
    case 4:
      // The phone is optional: the button always moves on, and says so.
      return enabled(checks.phone ? texts.next : texts.skipForNow);
    case 5:
      return enabled(texts.next);
    default:
      return null;
  }
}

/** The link-styled button that ends the wizard from a step. */
export function finishLabel(step: Step): string {
  return step === lastStep ? texts.finishWithoutSwitchingOn : texts.skipSetup;
}
