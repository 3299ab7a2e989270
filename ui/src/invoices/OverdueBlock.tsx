import { totalsText } from './format';
import type { InvoicesOverview } from './types';

const shown = 50;

/** "Overdue today": the totals per currency and the first 50 invoices. */
export function OverdueBlock({ overview }: { overview: InvoicesOverview }) {
  const { overdue } = overview;
  return (
    <>
      <h3>Overdue today</h3>
      {overdue.length === 0 ? (
        <p class="ok">Nothing is overdue.</p>
      ) : (
        <>
          <p class="meta">{totalsText(overview.totals)}</p>
          <table class="runs">
            <tbody>
              {overdue.slice(0, shown).map((inv, i) => (
                <tr key={i}>
                  <td class="nowrap">{inv.number}</td>
                  <td>
                    {inv.customer ?? ''}
                    {!inv.email && <span class="warn-text"> · no email address</span>}
                  </td>
                  <td class="nowrap">{inv.amount}</td>
                  <td class="nowrap">{inv.daysOverdue} days</td>
                </tr>
              ))}
            </tbody>
          </table>
          {overdue.length > shown && <p class="meta">and {overdue.length - shown} more.</p>}
        </>
      )}
    </>
  );
}
