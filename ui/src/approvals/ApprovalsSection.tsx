import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import type { JobView } from '../jobs/types';
import { usePolling } from '../lib/usePolling';
import { useOnPage } from '../lib/useOnPage';
import { ApprovalCard } from './ApprovalCard';
import { decidedOf } from './decided';
import { DecidedTable } from './DecidedTable';
import { bulkLabel, jobName } from './labels';
import { keepListed, selectable, tickedIds } from './selection';
import { texts } from './texts';
import type { ApprovalItem, BulkResult } from './types';

const RELOAD_EVERY_MS = 10_000;

/** The section's error line and whether a later good load should clear it. */
interface Message {
  text: string;
  fromLoad: boolean;
}

/** "Waiting for your OK": the pending items, bulk approval, and the decided lately. */
export function ApprovalsSection() {
  const [pending, setPending] = useState<ApprovalItem[]>([]);
  const [decided, setDecided] = useState<ApprovalItem[]>([]);
  const [jobs, setJobs] = useState<JobView[]>([]);
  const [filter, setFilter] = useState('');
  const [selection, setSelection] = useState<Set<number>>(new Set());
  const [message, setMessage] = useState<Message | null>(null);
  const [showDecided, setShowDecided] = useState(false);

  const onPage = useOnPage();
  const filterNow = useRef(filter);
  filterNow.current = filter;
  useEffect(() => {
    // Read once; without it the filter offers only "All jobs" and names fall back to ids.
    invoke<JobView[]>('jobs_list').then(
      (list) => {
        if (onPage.current) setJobs(list);
      },
      () => {},
    );
  }, []);

  // An answer for a filter the owner has since left would list another
  // job's items under the new choice; it is dropped.
  const load = async (): Promise<void> => {
    const asked = filter;
    const job = asked === '' ? null : asked;
    const stale = () => !onPage.current || filterNow.current !== asked;
    const failed = (e: unknown) => {
      if (!stale()) setMessage({ text: String(e), fromLoad: true });
    };
    let listed: ApprovalItem[];
    try {
      listed = await invoke<ApprovalItem[]>('approvals_list', { status: 'pending', job });
    } catch (e) {
      return failed(e);
    }
    if (stale()) return;
    setPending(listed);
    setSelection((sel) => keepListed(sel, listed));
    let all: ApprovalItem[];
    try {
      all = await invoke<ApprovalItem[]>('approvals_list', { status: null, job });
    } catch (e) {
      return failed(e);
    }
    if (stale()) return;
    setDecided(decidedOf(all));
    setMessage((m) => (m?.fromLoad ? null : m));
  };
  usePolling(load, RELOAD_EVERY_MS, [filter]);

  const choices = selectable(pending);
  const ticked = tickedIds(pending, selection);
  const allTicked = ticked.length === choices.length;

  const select = (id: number, on: boolean) =>
    setSelection((sel) => {
      const next = new Set(sel);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const approveTicked = async () => {
    setMessage(null);
    try {
      const pairs = await invoke<BulkResult[]>('approvals_approve_many', { ids: ticked });
      if (!onPage.current) return;
      const refused = pairs.filter(([, why]) => typeof why === 'string');
      if (refused.length > 0) {
        setMessage({ text: refused.map(([id, why]) => `#${id}: ${why}`).join('\n'), fromLoad: false });
      }
      setSelection(new Set());
    } catch (e) {
      if (!onPage.current) return;
      setMessage({ text: String(e), fromLoad: false });
    }
    await load();
  };

  return (
    <section class="card">
      <h2>
        {texts.heading}
        {pending.length > 0 && <span class="count">{pending.length}</span>}
      </h2>
      <div class="row">
        <select
          aria-label={texts.jobFilter}
          value={filter}
          onChange={(e) => setFilter(e.currentTarget.value)}
        >
          <option value="">{texts.allJobs}</option>
          {jobs.map((j) => (
            <option key={j.id} value={j.id}>
              {j.name}
            </option>
          ))}
        </select>
        {choices.length > 1 && (
          <>
            <button
              class="link"
              onClick={() => setSelection(allTicked ? new Set() : new Set(choices.map((i) => i.id)))}
            >
              {allTicked ? texts.selectNone : texts.selectAll}
            </button>
            <button disabled={ticked.length === 0} onClick={approveTicked}>
              {bulkLabel(ticked.length)}
            </button>
          </>
        )}
      </div>
      {pending.length === 0 && <p class="meta">{texts.nothingWaiting}</p>}
      {pending.map((item) => (
        <ApprovalCard
          key={item.id}
          item={item}
          job={jobName(jobs, item.jobId)}
          selected={selection.has(item.id)}
          onSelect={(on) => select(item.id, on)}
          reload={load}
        />
      ))}
      {message && (
        <p class="error pre" role="alert">
          {message.text}
        </p>
      )}
      <p>
        <button class="link" onClick={() => setShowDecided((v) => !v)}>
          {showDecided ? texts.hideDecided : texts.showDecided}
        </button>
      </p>
      {showDecided && <DecidedTable items={decided} jobs={jobs} />}
    </section>
  );
}
