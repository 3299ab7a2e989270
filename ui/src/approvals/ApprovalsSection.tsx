import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import type { JobView } from '../types';
import { useAction } from '../lib/useAction';
import { usePolling } from '../lib/usePolling';
import { useOnPage } from '../lib/useOnPage';
import { ApprovalCard } from './ApprovalCard';
import { SentLine } from './SentLine';
import { decidedOf } from './decided';
import { DecidedTable } from './DecidedTable';
import { bulkLabel, jobName } from './labels';
import { keepListed, selectable, tickedIds } from './selection';
import { type Held, withHeld } from './sentPlaces';
import { texts } from './texts';
import type { ApprovalItem } from '../types';
import type { BulkResult } from './types';

const RELOAD_EVERY_MS = 10_000;
// How long a sent item keeps its card's place, so that the next card does not
// slide under a pointer that may click again.
const HOLD_SENT_MS = 4_000;

/** The section's error line and whether a later good load should clear it. */
interface Message {
  text: string;
  fromLoad: boolean;
}

/** "Waiting for your OK": the pending items, bulk approval, and the decided lately. */
export function ApprovalsSection() {
  // null until the first answer: "nothing is waiting" is only said when read.
  const [pending, setPending] = useState<ApprovalItem[] | null>(null);
  const [decided, setDecided] = useState<ApprovalItem[]>([]);
  const [jobs, setJobs] = useState<JobView[]>([]);
  const [filter, setFilter] = useState('');
  const [selection, setSelection] = useState<Set<number>>(new Set());
  const [message, setMessage] = useState<Message | null>(null);
  const [showDecided, setShowDecided] = useState(false);
  const [held, setHeld] = useState<Held[]>([]);
  const bulk = useAction();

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

  const items = pending ?? [];
  const choices = selectable(items);
  const ticked = tickedIds(items, selection);
  const rows = withHeld(items, held);

  const holdPlace = (item: ApprovalItem, height: number) => {
    const at = rows.findIndex((r) => r.item.id === item.id);
    setHeld((h) => [...h.filter((x) => x.item.id !== item.id), { item, at: Math.max(at, 0), height }]);
    setTimeout(() => {
      if (onPage.current) setHeld((h) => h.filter((x) => x.item.id !== item.id));
    }, HOLD_SENT_MS);
  };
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
        {items.length > 0 && <span class="count">{items.length}</span>}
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
            <button disabled={ticked.length === 0 || bulk.busy} onClick={() => bulk.run(approveTicked)}>
              {bulkLabel(ticked.length)}
            </button>
          </>
        )}
      </div>
      {pending === null && message === null && <p class="meta">{texts.loading}</p>}
      {pending !== null && rows.length === 0 && <p class="meta">{texts.nothingWaiting}</p>}
      {rows.map((row) =>
        row.sent ? (
          <SentLine key={`sent-${row.item.id}`} item={row.item} height={row.height} />
        ) : (
          <ApprovalCard
            key={row.item.id}
            item={row.item}
            job={jobName(jobs, row.item.jobId)}
            selected={selection.has(row.item.id)}
            onSelect={(on) => select(row.item.id, on)}
            reload={load}
            onSent={(height) => holdPlace(row.item, height)}
          />
        ),
      )}
      <ErrorLine text={message?.text ?? null} lines />
      <p>
        <button class="link" onClick={() => setShowDecided((v) => !v)}>
          {showDecided ? texts.hideDecided : texts.showDecided}
        </button>
      </p>
      {showDecided && <DecidedTable items={decided} jobs={jobs} />}
    </section>
  );
}
