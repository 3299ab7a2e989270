// What the invoice commands answer, as far as the Invoices card reads it.

export interface OverdueInvoice {
  source: string;
  number: string;
  customer: string | null;
  email: string | null;
  /** The core's money text. */
  amount: string;
  daysOverdue: number;
}

export interface CurrencyTotal {
  currency: string;
  amount: string;
  count: number;
}

export interface InvoicesOverview {
  stripeId: number | null;
  stripeName: string | null;
  stripeError: string | null;
  csvCount: number;
  csvOpen: number;
  overdue: OverdueInvoice[];
  totals: CurrencyTotal[];
}

export interface StripeCheck {
  mode: 'live' | 'test';
  restricted: boolean;
  openInvoices: number;
  warning: string | null;
}

export type DateOrder = 'ymd' | 'dmy' | 'mdy';

/** Which column (counted from 0) holds what; null for none. */
export interface Mapping {
  number: number | null;
  customer: number | null;
  email: number | null;
  amount: number | null;
  currency: number | null;
  due: number | null;
  paid: number | null;
  defaultCurrency: string;
  dateOrder: DateOrder;
  fullList: boolean;
}

export type ColumnField = 'number' | 'customer' | 'email' | 'amount' | 'currency' | 'due' | 'paid';

export interface Invoice {
  source: string;
  id: string;
  number: string;
  customerName: string | null;
  email: string | null;
  amountMinor: number;
  currency: string;
  due: string | null;
  open: boolean;
  link: string | null;
}

export interface CsvProblem {
  line: number;
  reason: string;
}

export interface CsvPreview {
  headers: string[];
  mapping: Mapping;
  dateOrderUnsure: boolean;
  rows: number;
  sample: Invoice[];
  problems: CsvProblem[];
  /** A column of currency codes while the mapping takes the default currency. */
  currencyColumn?: number | null;
}

export interface CsvImportResult {
  added: number;
  updated: number;
  closed: number;
  problems: CsvProblem[];
}

/** How a form of the card closes: Cancel, or Done after a change. */
export interface FormProps {
  onCancel: () => void;
  onDone: () => void;
}
