import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useAction } from '../lib/useAction';
import { testText } from './format';
import type { RoleChoice, TestAnswer } from './types';
import { ErrorLine } from '../lib/ErrorLine';

/** "Test connection" for the writing model, or the quick one when only that is set. */
export function ConnectionTest({ choice, onTested }: { choice: RoleChoice | null; onTested: () => void }) {
  const { busy, error, run } = useAction();
  const [result, setResult] = useState<string | null>(null);
  if (choice === null) return null;

  const test = () => {
    setResult(null);
    run(
      () => invoke<TestAnswer>('ai_test', { connectionId: choice.connectionId, model: choice.model }),
      (answer) => {
        setResult(testText(answer));
        // The call counts in this month's spending: read it again.
        onTested();
      },
    );
  };

  return (
    <>
      <div class="row">
        <button disabled={busy} onClick={test}>
          {busy ? 'Testing…' : 'Test connection'}
        </button>
      </div>
      {result !== null && (
        <p class="ok" role="status">
          {result}
        </p>
      )}
      <ErrorLine text={error} />
    </>
  );
}
