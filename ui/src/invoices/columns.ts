import type { ColumnField, DateOrder } from './types';

/** The column choices of the import form, in the order they are shown. */
export const columnChoices: { field: ColumnField; label: string; required: boolean }[] = [
  { field: 'number', label: 'Invoice number', required: true },
  { field: 'email', label: 'Customer email', required: true },
  { field: 'amount', label: 'Amount still owed', required: true },
  { field: 'due', label: 'Due date', required: true },
  { field: 'customer', label: 'Customer name', required: false },
  { field: 'currency', label: 'Currency', required: false },
  { field: 'paid', label: 'Paid (yes / no)', required: false },
];

export const dateOrders: { order: DateOrder; label: string }[] = [
  { order: 'dmy', label: 'day-month-year (31-12-2026)' },
  { order: 'mdy', label: 'month/day/year (12/31/2026)' },
  { order: 'ymd', label: 'year-month-day (2026-12-31)' },
];
