import { describe, expect, it } from 'vitest';
import {
  columnLabel,
  currencyDecimals,
  importText,
  previewText,
  sampleMoney,
  stripeDoneText,
  totalsText,
} from './format';

describe('sampleMoney', () => {
  const cases: [number, string, string][] = [
    [1250, 'JPY', 'JPY 1250'],
    [1250, 'UGX', 'UGX 1250'],
    [1250, 'KWD', 'KWD 1.250'],
    [1250, 'EUR', 'EUR 12.50'],
    [1250, 'SEK', 'SEK 12.50'],
    [5, 'EUR', 'EUR 0.05'],
    [5, 'BHD', 'BHD 0.005'],
    [0, 'EUR', 'EUR 0.00'],
    [-1250, 'EUR', 'EUR -12.50'],
    [-5, 'EUR', 'EUR -0.05'],
    [123456789, 'USD', 'USD 1234567.89'],
  ];
  for (const [minor, code, want] of cases) it(`${minor} ${code}`, () => expect(sampleMoney(minor, code)).toBe(want));

  it('counts decimals as the core does, whatever the letter case', () => {
    expect(['jpy', 'XOF', 'tnd', 'OMR', 'CHF'].map(currencyDecimals)).toEqual([0, 0, 3, 3, 2]);
  });
});

describe('card texts', () => {
  it('joins the totals per currency', () => {
    expect(totalsText([])).toBe('');
    expect(
      totalsText([
        { currency: 'EUR', amount: '€1,200.00', count: 3 },
        { currency: 'USD', amount: '$50.00', count: 1 },
      ]),
    ).toBe('€1,200.00 (3) · $50.00 (1)');
  });

  const stripe: [string, Parameters<typeof stripeDoneText>[0], string][] = [
    ['one in test mode', { mode: 'test', restricted: true, openInvoices: 1, warning: null }, 'Stripe (test mode) is connected. 1 open invoice found.'],
    ['none in live mode', { mode: 'live', restricted: false, openInvoices: 0, warning: 'w' }, 'Stripe is connected. 0 open invoices found.'],
  ];
  for (const [name, check, want] of stripe) it(`Stripe check: ${name}`, () => expect(stripeDoneText(check)).toBe(want));

  it('counts the preview lines', () => {
    expect(previewText('open.csv', 1)).toBe('open.csv: 1 line. Check which column is which:');
    expect(previewText('open.csv', 0)).toBe('open.csv: 0 lines. Check which column is which:');
  });

  it('names a column without a header by its number from 1', () => {
    expect(columnLabel('', 2)).toBe('Column 3');
    expect(columnLabel('  ', 0)).toBe('Column 1');
    expect(columnLabel('Due', 0)).toBe('Due');
  });

  const imports: [string, Parameters<typeof importText>[0], string][] = [
    ['nothing closed', { added: 2, updated: 0, closed: 0, problems: [] }, 'Imported: 2 new, 0 updated.'],
    ['some closed', { added: 0, updated: 5, closed: 1, problems: [] }, 'Imported: 0 new, 5 updated, 1 from your last file are not in this one and now count as paid.'],
  ];
  for (const [name, r, want] of imports) it(`import: ${name}`, () => expect(importText(r)).toBe(want));
});
