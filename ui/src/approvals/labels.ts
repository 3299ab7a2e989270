import type { JobView } from '../types';
import type { ApprovalItem } from '../types';
import type { McpAsk } from './types';
import { goneLabels, statusLabels, texts, viaLabels } from './texts';

type JobName = Pick<JobView, 'id' | 'name'>;

/** A job's display name; its id when the jobs list does not know it. */
export function jobName(jobs: readonly JobName[], id: string): string {
  return jobs.find((j) => j.id === id)?.name ?? id;
}

/** The decided table's status word; an unknown status as itself. */
export function statusLabel(status: string): string {
  return statusLabels[status] ?? status;
}

/** Who decided: "in the app", "on your phone", "automatically", else the word itself. */
export function viaLabel(via: string): string {
  return viaLabels[via] ?? via;
}

/** What a decided row names: "{job}: " and the subject, else the address, else the kind. */
export function decidedLine(item: ApprovalItem, job: string): string {
  return `${job}: ${item.subject || item.toAddr || item.kind}`;
}

/** The part after the line, " (in the app)"; empty when nobody is recorded. */
export function decidedViaText(item: ApprovalItem): string {
  return item.decidedVia ? ` (${viaLabel(item.decidedVia)})` : '';
}

/** "Approve 3 selected"; the number is left out while nothing is ticked. */
export function bulkLabel(ticked: number): string {
  return texts.bulkBefore + (ticked > 0 ? String(ticked) : '') + texts.bulkAfter;
}

/** "Sent to {address}." after a card's send; "Sent." when the item has no address. */
export function sentText(toAddr: string | null): string {
  return toAddr ? `${texts.sentTo}${toAddr}.` : texts.sent;
}

/**
 * The line of an item that left the list while the owner was at it, read
 * from the unfiltered list: "Expired.", "Decided on the phone.", …
 */
export function goneText(item: ApprovalItem | undefined): string {
  if (item === undefined || item.status === 'pending') return texts.gone;
  if (item.status === 'expired') return texts.expired;
  return goneLabels[item.decidedVia ?? ''] ?? texts.gone;
}

/** The back end's refusal of an item whose send is already running. */
const BEING_SENT = 'This is being sent right now.';

/**
 * The line of a decision the back end refused: "Not sent: this was already
 * skipped." The reason's first letter goes lower case unless it starts a
 * word in capitals ("SMTP …").
 */
export function refusedText(how: 'approve' | 'skip', why: string): string {
  // Refused because its send already runs: it is going out, so "Not sent" would mislead.
  if (how === 'approve' && why === BEING_SENT) return texts.alreadyBeingSent;
  const lower = /^[A-Z][a-z]/.test(why) ? why[0].toLowerCase() + why.slice(1) : why;
  return (how === 'approve' ? texts.notSent : texts.notSkipped) + lower;
}

/** "2 new items: " before the button that lays them out. */
export function newItemsText(count: number): string {
  return `${count}${count === 1 ? texts.newItem : texts.newItems}: `;
}

/** What the note of a refused click calls an item: "the mail to anna@example.org (#12)". */
export function itemName(item: Pick<ApprovalItem, 'id' | 'toAddr' | 'subject'>): string {
  if (item.toAddr) return `${texts.mailTo}${item.toAddr} (#${item.id})`;
  return item.subject ? `"${item.subject}" (#${item.id})` : `#${item.id}`;
}

/** What the note of a refused click calls an ask: its assistant and the first line of its summary. */
export function askName(ask: Pick<McpAsk, 'client' | 'summary'>): string {
  return `${ask.client}${texts.ask}"${ask.summary.split('\n')[0]}"`;
}
