import { sampleMoney } from './format';
import type { Invoice } from './types';

/** The first invoices as the columns chosen above read them. */
export function SampleTable({ sample }: { sample: Invoice[] }) {
  return (
    <>
      <p class="meta">
        The first invoices, as Tamsolix reads them with the columns above:
      </p>
      <table class="runs">
        <tbody>
          {sample.map((inv, i) => (
            <tr key={i}>
              <td class="nowrap">{inv.number}</td>
              <td>
                {inv.customerName ?? ''}{' '}
                {inv.email ? inv.email : <span class="warn-text">no email</span>}
              </td>
              <td class="nowrap">{sampleMoney(inv.amountMinor, inv.currency)}</td>
              <td class="nowrap">due {inv.due ?? '?'}</td>
              <td>{inv.open ? 'unpaid' : 'paid'}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}
