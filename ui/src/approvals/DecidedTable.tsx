import type { JobView } from '../types';
import { shortDate } from '../lib/dates';
import { decidedLine, decidedViaText, jobName, statusLabel } from './labels';
import type { ApprovalItem } from '../types';

/** The items decided lately: when, how it ended, what it was and who decided. */
export function DecidedTable({ items, jobs }: { items: ApprovalItem[]; jobs: JobView[] }) {
  return (
    <table class="runs">
      <tbody>
        {items.map((item) => {
          const via = decidedViaText(item);
          return (
            <tr key={item.id}>
              <td class="nowrap">{shortDate(item.decidedAt || item.createdAt)}</td>
              <td class="nowrap">{statusLabel(item.status)}</td>
              <td>
                {decidedLine(item, jobName(jobs, item.jobId))}
                {via && <span class="meta">{via}</span>}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
