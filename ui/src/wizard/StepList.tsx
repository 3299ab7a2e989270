import { useEffect, useRef } from 'preact/hooks';
import { stepLabels } from './texts';
import { stepClass, type Step } from './steps';

/**
 * The six steps' labels, the current one marked. When the step changes the
 * current label takes the focus, so a screen reader says where the owner is
 * now and the keyboard goes on from there.
 */
export function StepList({ current }: { current: Step }) {
  const now = useRef<HTMLLIElement>(null);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    now.current?.focus();
  }, [current]);
  return (
    <ol class="wizard-steps">
      {stepLabels.map((label, i) => {
        const isNow = i + 1 === current;
        return (
          <li
            key={label}
            class={stepClass(i + 1, current)}
            aria-current={isNow ? 'step' : undefined}
            ref={isNow ? now : undefined}
            tabIndex={isNow ? -1 : undefined}
          >
            {label}
          </li>
        );
      })}
    </ol>
  );
}
