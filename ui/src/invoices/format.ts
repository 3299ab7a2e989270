// The texts of the Invoices card that are put together from values.

import type { CsvImportResult, CurrencyTotal, StripeCheck } from './types';

const noDecimals = new Set([
  'BIF', 'CLP', 'DJF', 'GNF', 'JPY', 'KMF', 'KRW', 'MGA',
  'PYG', 'RWF', 'UGX', 'VND', 'VUV', 'XAF', 'XOF', 'XPF',
]);
const threeDecimals = new Set(['BHD', 'JOD', 'KWD', 'OMR', 'TND']);

/** Minor-unit decimals of a currency, as the core's money text counts them. */
export function currencyDecimals(code: string): number {
  const upper = code.toUpperCase();
  if (noDecimals.has(upper)) return 0;
  if (threeDecimals.has(upper)) return 3;
  return 2;
}

/**
 * A sample invoice's amount: "EUR 12.50". Worked on the digits rather than
 * by dividing, so a large amount never shows a rounding error.
 */
export function sampleMoney(amountMinor: number, currency: string): string {
  const d = currencyDecimals(currency);
  const sign = amountMinor < 0 ? '-' : '';
  const digits = String(Math.abs(Math.trunc(amountMinor))).padStart(d + 1, '0');
  const number = d === 0 ? digits : `${digits.slice(0, -d)}.${digits.slice(-d)}`;
  return `${currency} ${sign}${number}`;
}

/** The overdue totals: "€1,200.00 (3) · $50.00 (1)". */
export function totalsText(totals: CurrencyTotal[]): string {
  return totals.map((t) => `${t.amount} (${t.count})`).join(' · ');
}

/** What the Stripe check found. */
export function stripeDoneText(check: StripeCheck): string {
  const n = check.openInvoices;
  return `Stripe ${check.mode === 'test' ? '(test mode) ' : ''}is connected. ${n} open invoice${n === 1 ? '' : 's'} found.`;
}

/** The line above the column choices. */
export function previewText(fileName: string, rows: number): string {
  return `${fileName}: ${rows} line${rows === 1 ? '' : 's'}. Check which column is which:`;
}

/** A header cell as offered in the column lists. */
export function columnLabel(header: string, index: number): string {
  return header.trim() === '' ? `Column ${index + 1}` : header;
}

/** What an import did. */
export function importText(result: CsvImportResult): string {
  let line = `Imported: ${result.added} new, ${result.updated} updated`;
  if (result.closed > 0) {
    line += `, ${result.closed} from your last file are not in this one and now count as paid`;
  }
  return `${line}.`;
}
