import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { StepList } from './StepList';
import { StepContent } from './StepContent';
import { useStepCheck } from './useStepCheck';
import { useOnPage } from '../lib/useOnPage';
import { finishLabel, firstStep, forwardButton, lastStep, noChecksPassed, type Checks, type Step } from './steps';
import { ErrorLine } from '../lib/ErrorLine';
import { texts } from './texts';

/**
 * "Set up Tamsolix": six steps from nothing to a running inbox triage. Every
 * showing starts at the first step, and nothing is saved by moving between
 * steps; the wizard ends, through `onDone`, only once setup is marked as done.
 * `top` (the asks cards) sits above the heading.
 *
 * The wizard fills the window: the steps scroll in a box of their own, and
 * Back and Next sit in a plain row below that box. So Back and Next are in
 * view however long the step or small the window, and a field that takes the
 * focus is scrolled into view within the box, never behind the buttons.
 */
export function Wizard({ onDone, top }: { onDone: () => void; top?: ComponentChildren }) {
  const [step, setStep] = useState<Step>(firstStep);
  const [checks, setChecks] = useState<Checks>(noChecksPassed);
  const [finishing, setFinishing] = useState(false);
  const [finishError, setFinishError] = useState<string | null>(null);
  const onPage = useOnPage();

  // Each result goes into its own field; the others keep what they last read.
  useStepCheck(step, (field, passed) => setChecks((c) => ({ ...c, [field]: passed })));

  /** Marks setup as done and ends the wizard; rejects with the failure text and stays. */
  const finish = async () => {
    await invoke('wizard_set_done', { done: true });
    onDone();
  };

  const finishFromNav = () => {
    setFinishError(null);
    setFinishing(true);
    finish().catch((e) => {
      if (!onPage.current) return;
      setFinishError(String(e));
      setFinishing(false);
    });
  };

  const forward = forwardButton(step, checks);
  return (
    <div class="wizard">
      {/* WebKit brings only a text field's caret into view when it takes the
          focus, leaving the rest of the field cut off at the box's edge. */}
      <div class="wizard-scroll" onFocusIn={(e) => (e.target as HTMLElement).scrollIntoView?.({ block: 'nearest' })}>
        {top}
        <main class="shell">
          <h1>{texts.heading}</h1>
          <StepList current={step} />
          <StepContent step={step} onFinish={finish} />
        </main>
      </div>
      <div class="wizard-foot">
        <div class="row wizard-nav">
          {step > firstStep && (
            <button onClick={() => setStep((s) => Math.max(firstStep, s - 1))}>{texts.back}</button>
          )}
          {forward && (
            <button
              class="primary"
              disabled={forward.disabled}
              title={forward.tooltip ?? undefined}
              aria-describedby={forward.tooltip ? 'wizard-next-why' : undefined}
              onClick={() => setStep((s) => Math.min(lastStep, s + 1))}
            >
              {forward.label}
            </button>
          )}
          {/* A disabled button cannot take the focus, so its tooltip is out of the keyboard's reach. */}
          {forward?.tooltip && (
            <span class="meta" id="wizard-next-why">
              {forward.tooltip}
            </span>
          )}
          <button class="link" disabled={finishing} onClick={finishFromNav}>
            {finishLabel(step)}
          </button>
        </div>
        <ErrorLine text={finishError} />
      </div>
    </div>
  );
}
