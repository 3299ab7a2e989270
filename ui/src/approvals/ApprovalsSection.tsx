import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import type { JobView } from '../types';
import { useAction } from '../lib/useAction';
import { useFirstAnswer } from '../lib/useFirstAnswer';
import { usePolling } from '../lib/usePolling';
import { useOnPage } from '../lib/useOnPage';
import { ApprovalCard } from './ApprovalCard';
import { PlaceLine } from './PlaceLine';
import { decidedOf } from './decided';
import { DecidedTable } from './DecidedTable';
import { bulkLabel, goneText, jobName, newItemsText, refusedText, sentText } from './labels';
import { keepListed, selectable, tickedIds } from './selection';
import { useHeldPlaces } from './useHeldPlaces';
import { useStillList } from './useStillList';
import { texts } from './texts';
import type { ApprovalItem } from '../types';
import type { BulkResult } from './types';

const RELOAD_EVERY_MS = 10_000;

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
  // The unfiltered list as last read: what became of an item that left.
  const [allItems, setAllItems] = useState<ApprovalItem[]>([]);
  const [jobs, setJobs] = useState<JobView[]>([]);
  const [filter, setFilter] = useState('');
  const [selection, setSelection] = useState<Set<number>>(new Set());
  const [message, setMessage] = useState<Message | null>(null);
  const [showDecided, setShowDecided] = useState(false);
  const bulk = useAction();
  const heading = useRef<HTMLHeadingElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const still = useStillList(list, () => places.settle());
  const places = useHeldPlaces<ApprovalItem>('item', { touched: still.touched, fallback: () => heading.current });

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
  // job's items under the new choice; it is dropped. A load for a newly
  // chosen filter lays its list out at once: the owner asked for it.
  const shownFilter = useRef<string | null>(null);
  const answered = useFirstAnswer();
  const load = async (): Promise<void> => {
    const asked = filter;
    const job = asked === '' ? null : asked;
    const stale = () => !onPage.current || filterNow.current !== asked;
    const failed = (e: unknown) => {
      if (!stale()) setMessage({ text: String(e), fromLoad: true });
      answered();
    };
    let listed: ApprovalItem[];
    try {
      listed = await invoke<ApprovalItem[]>('approvals_list', { status: 'pending', job });
    } catch (e) {
      return failed(e);
    }
    if (stale()) return;
    setPending(listed);
    places.take(listed, shownFilter.current !== asked);
    shownFilter.current = asked;
    answered();
    setSelection((sel) => keepListed(sel, listed));
    let all: ApprovalItem[];
    try {
      all = await invoke<ApprovalItem[]>('approvals_list', { status: null, job });
    } catch (e) {
      return failed(e);
    }
    if (stale()) return;
    setAllItems(all);
    setDecided(decidedOf(all));
    setMessage((m) => (m?.fromLoad ? null : m));
  };
  usePolling(load, RELOAD_EVERY_MS, [filter]);

  // What the owner can see and tick: the listed items that have a place on
  // the page (not those waiting behind "2 new items: show").
  const waitingIds = new Set(places.waiting.map((i) => i.id));
  const items = (pending ?? []).filter((i) => !waitingIds.has(i.id));
  const choices = selectable(items);
  const ticked = tickedIds(items, selection);
  const rows = places.rows;
  const newCount = places.waiting.length;
  // The heading counts every pending item, shown or waiting.
  const pendingCount = (pending ?? []).length;
  const allTicked = ticked.length === choices.length;

  const select = (id: number, on: boolean) =>
    setSelection((sel) => {
      const next = new Set(sel);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  // The ticked cards show as sending, in their places, until the answer;
  // each one sent then stands as its "Sent to …" line like a card sent alone.
  const approveTicked = async () => {
    setMessage(null);
    const sending = items.filter((i) => ticked.includes(i.id));
    const send = async () => {
      const pairs = await invoke<BulkResult[]>('approvals_approve_many', { ids: ticked });
      if (!onPage.current) return { decided: new Map<number, string>() };
      const refused = pairs.filter(([, why]) => typeof why === 'string');
      if (refused.length > 0) {
        setMessage({ text: refused.map(([id, why]) => `#${id}: ${why}`).join('\n'), fromLoad: false });
      }
      setSelection(new Set());
      const sent = new Set(pairs.filter(([, why]) => why === null).map(([id]) => id));
      return {
        decided: new Map(sending.filter((i) => sent.has(i.id)).map((i) => [i.id, sentText(i.toAddr)])),
        refused: new Map(refused.map(([id, why]) => [id, refusedText('approve', why as string)])),
      };
    };
    try {
      await places.during(sending, send, load);
    } catch (e) {
      if (onPage.current) setMessage({ text: String(e), fromLoad: false });
    }
  };

  return (
    <section class="card">
      {/* Takes the focus when the last card it listed has gone. */}
      <h2 ref={heading} tabIndex={-1}>
        {texts.heading}
        {pendingCount > 0 && <span class="count">{pendingCount}</span>}
      </h2>
      <div class="row">
        <select
          class="job-filter"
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
        {/* Always there, so that new items showing up here move nothing. */}
        <span class="new-items" aria-hidden={newCount === 0} style={newCount === 0 ? { visibility: 'hidden' } : undefined}>
          {newItemsText(Math.max(newCount, 1))}
          <button class="link" disabled={newCount === 0} onClick={places.settle}>
            {texts.showNew}
          </button>
        </span>
      </div>
      {/* The list: what a reload brings never moves a card on the screen while
          the owner is at it (see useStillList); a click anywhere in it is the
          owner's next action, after which shown refusals count as read. */}
      <div class="approval-list" ref={list} onClickCapture={places.acted}>
        {rows.map((row) =>
          row.line !== null ? (
            <PlaceLine
              key={`line-${row.item.id}`}
              place={`item-${row.item.id}`}
              class="approval"
              text={row.line.tone === 'gone' ? goneText(allItems.find((i) => i.id === row.item.id)) : row.line.text}
              refused={row.line.tone === 'refused'}
              height={row.line.height}
              focus={row.line.focus}
            />
          ) : (
            <ApprovalCard
              key={row.item.id}
              item={row.item}
              job={jobName(jobs, row.item.jobId)}
              selected={selection.has(row.item.id)}
              onSelect={(on) => select(row.item.id, on)}
              sending={row.holders > 0}
              during={(action, refusal) => places.during([row.item], action, load, refusal)}
            />
          ),
        )}
      </div>
      {pending === null && message === null && <p class="meta">{texts.loading}</p>}
      {pending !== null && rows.length === 0 && newCount === 0 && <p class="meta">{texts.nothingWaiting}</p>}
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
