import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { testText } from './format';
import type { RoleChoice, TestAnswer } from './types';
import { ErrorLine } from '../lib/ErrorLine';

/** "Test connection" for the writing model, or the quick one when only that is set. */
export function ConnectionTest({ choice, onTested }: { choice: RoleChoice | null; onTested: () => void }) {
  const onPage = useOnPage();
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (choice === null) return null;

  const test = () => {
    setBusy(true);
    setResult(null);
    setError(null);
    invoke<TestAnswer>('ai_test', { connectionId: choice.connectionId, model: choice.model })
      .then(
        (answer) => {
          if (!onPage.current) return;
          setResult(testText(answer));
          // The call counts in this month's spending: read it again.
          onTested();
        },
        (e) => onPage.current && setError(String(e)),
      )
      .finally(() => onPage.current && setBusy(false));
  };

  return (
    <>
      <div class="row">
        <button disabled={busy} onClick={test}>
          {busy ? 'Testing…' : 'Test connection'}
        </button>
      </div>
      {result !== null && <p class="ok">{result}</p>}
      <ErrorLine text={error} />
    </>
  );
}
