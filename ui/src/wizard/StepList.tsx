import { stepLabels } from './texts';
import { stepClass, type Step } from './steps';

/** The six steps' labels, the current one marked. */
export function StepList({ current }: { current: Step }) {
  return (
    <ol class="wizard-steps">
      {stepLabels.map((label, i) => (
        <li key={label} class={stepClass(i + 1, current)} aria-current={i + 1 === current ? 'step' : undefined}>
          {label}
        </li>
      ))}
    </ol>
  );
}
