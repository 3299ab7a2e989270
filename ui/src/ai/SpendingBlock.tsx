import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { readCap, spendText } from './format';
import type { Spend } from './types';
import { ErrorLine } from '../lib/ErrorLine';

/** This month's AI spending and the monthly cap. */
export function SpendingBlock({ spend, onSaved }: { spend: Spend; onSaved: () => void }) {
  const onPage = useOnPage();
  // Taken once: a reload after saving must not overwrite what was typed.
  const [cap, setCap] = useState(spend.capUsd === null ? '' : String(spend.capUsd));
  const [message, setMessage] = useState<string | null>(null);

  const save = () => {
    const read = readCap(cap);
    if ('refused' in read) {
      setMessage(read.refused);
      return;
    }
    invoke('ai_set_cap', { capUsd: read.capUsd }).then(
      () => {
        if (!onPage.current) return;
        setMessage(null);
        onSaved();
      },
      (e) => onPage.current && setMessage(String(e)),
    );
  };

  return (
    <>
      <h3>Spending this month</h3>
      <p class="meta">{spendText(spend.month, spend.capUsd)}</p>
      <div class="row">
        <label class="field inline">
          Monthly cap ($)
          <input
            type="text"
            inputMode="decimal"
            placeholder="no cap"
            value={cap}
            onInput={(e) => setCap(e.currentTarget.value)}
          />
        </label>
        <button onClick={save}>Save cap</button>
      </div>
      <p class="hint">
        At the cap, jobs pause until the 1st or until you raise it. Models on this computer are
        never capped.
      </p>
      <ErrorLine text={message} />
    </>
  );
}
