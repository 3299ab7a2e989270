import { columnLabel } from './format';
import { columnChoices, dateOrders } from './columns';
import type { DateOrder, Mapping } from './types';

interface Props {
  headers: string[];
  mapping: Mapping;
  dateOrderUnsure: boolean;
  /** A column that holds currency codes while every invoice takes the default. */
  currencyColumn: number | null;
  onChange: (mapping: Mapping) => void;
}

/** Which column is which, the currency, the date order and the full-list choice. */
export function MappingFields({ headers, mapping, dateOrderUnsure, currencyColumn, onChange }: Props) {
  const set = (change: Partial<Mapping>) => onChange({ ...mapping, ...change });
  return (
    <>
      {columnChoices.map(({ field, label, required }) => {
        const column = mapping[field];
        return (
          <label class="field" key={field}>
            {required ? label : `${label} (optional)`}
            <select
              value={column === null ? '' : String(column)}
              onChange={(e) => {
                const v = e.currentTarget.value;
                set({ [field]: v === '' ? null : Number(v) });
              }}
            >
              <option value="">{required ? 'Pick a column' : 'Not in this file'}</option>
              {headers.map((h, i) => (
                <option key={i} value={String(i)}>
                  {columnLabel(h, i)}
                </option>
              ))}
            </select>
          </label>
        );
      })}
      {mapping.currency === null && (
        <label class="field">
          Currency of every invoice
          <input
            type="text"
            maxLength={3}
            style={{ width: '70px' }}
            value={mapping.defaultCurrency}
            onInput={(e) => set({ defaultCurrency: e.currentTarget.value.toUpperCase() })}
          />
          {currencyColumn !== null && currencyColumn < headers.length && (
            <span class="warn-text">
              {` The column ${columnLabel(headers[currencyColumn], currencyColumn)} holds currency codes, but every invoice is read in ${mapping.defaultCurrency}. Choose it as the currency column if it is right.`}
            </span>
          )}
        </label>
      )}
      <label class="field">
        <span>
          Dates are written
          {dateOrderUnsure && (
            <span class="warn-text"> (Tamsolix cannot tell from this file: please check)</span>
          )}
        </span>
        <select
          value={mapping.dateOrder}
          onChange={(e) => set({ dateOrder: e.currentTarget.value as DateOrder })}
        >
          {dateOrders.map((d) => (
            <option key={d.order} value={d.order}>
              {d.label}
            </option>
          ))}
        </select>
      </label>
      <label class="field-inline">
        <input
          type="checkbox"
          checked={mapping.fullList}
          onChange={(e) => set({ fullList: e.currentTarget.checked })}
        />
        This file lists all my unpaid invoices: an invoice from an earlier import that is missing
        here has been paid.
      </label>
    </>
  );
}
