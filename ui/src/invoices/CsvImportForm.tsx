import { useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { MappingFields } from './MappingFields';
import { ProblemList } from './ProblemList';
import { SampleTable } from './SampleTable';
import { decodeFileBytes } from './fileText';
import { importText, previewText } from './format';
import type { CsvImportResult, CsvPreview, Mapping, FormProps } from './types';
import { ErrorLine } from '../lib/ErrorLine';

// The core refuses a longer text with this same sentence; checking the size
// first keeps a huge file from being read into the page and sent across.
const maxBytes = 5 * 1024 * 1024;
const tooBig = 'That file is over 5 MB. Export only unpaid invoices and try again.';

/** Imports unpaid invoices from a CSV file: preview, column mapping, import. */
export function CsvImportForm({ onCancel, onDone }: FormProps) {
  const onPage = useOnPage();
  const [fileText, setFileText] = useState<string | null>(null);
  const [fileName, setFileName] = useState('');
  const [preview, setPreview] = useState<CsvPreview | null>(null);
  const [mapping, setMapping] = useState<Mapping | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<CsvImportResult | null>(null);
  const [note, setNote] = useState<string | null>(null);
  // Only the newest file chosen may fill the form, however the answers race;
  // within one file, only the preview of the newest mapping.
  const choice = useRef(0);
  const reading = useRef(0);

  const choose = async (file: File | undefined) => {
    if (!file) return;
    const mine = ++choice.current;
    const current = () => onPage.current && mine === choice.current;
    setError(null);
    setFileName(file.name);
    // What was read from the previous file must not be imported under this name.
    setFileText(null);
    setPreview(null);
    setMapping(null);
    setNote(null);
    if (file.size > maxBytes) {
      setError(tooBig);
      return;
    }
    try {
      const { text, note } = decodeFileBytes(new Uint8Array(await file.arrayBuffer()));
      const read = await invoke<CsvPreview>('invoices_csv_preview', { text });
      if (!current()) return;
      setFileText(text);
      setNote(note);
      setPreview(read);
      setMapping(read.mapping);
    } catch (e) {
      if (current()) setError(String(e));
    }
  };

  // The sample and the problems follow the mapping as the owner edits it.
  const changeMapping = (next: Mapping) => {
    setMapping(next);
    if (fileText === null) return;
    const file = choice.current;
    const mine = ++reading.current;
    const current = () => onPage.current && file === choice.current && mine === reading.current;
    invoke<CsvPreview>('invoices_csv_preview', { text: fileText, mapping: next }).then(
      (read) => current() && setPreview(read),
      (e) => current() && setError(String(e)),
    );
  };

  const runImport = () => {
    if (fileText === null || mapping === null) return;
    setBusy(true);
    setError(null);
    invoke<CsvImportResult>('invoices_csv_import', { text: fileText, mapping })
      .then(
        (r) => onPage.current && setResult(r),
        (e) => onPage.current && setError(String(e)),
      )
      .finally(() => onPage.current && setBusy(false));
  };

  return (
    <div>
      <h3>Import unpaid invoices</h3>
      <p class="meta">
        Export your open invoices from your bookkeeping as a CSV file. Tamsolix needs at least the
        invoice number, the customer's email, the amount still owed and the due date. Import the
        newest export any time: invoices are updated by number.
      </p>
      {result !== null ? (
        <>
          <p class="ok">{importText(result)}</p>
          {result.problems.length > 0 && (
            <ProblemList problems={result.problems} note="These lines were left out:" />
          )}
          <div class="row">
            <button onClick={onDone}>Done</button>
          </div>
        </>
      ) : (
        <>
          <div class="row">
            <input
              type="file"
              accept=".csv,text/csv,text/plain"
              aria-label="CSV file"
              onChange={(e) => choose(e.currentTarget.files?.[0])}
            />
            <button onClick={onCancel}>Cancel</button>
          </div>
          {preview !== null && mapping !== null && (
            <>
              <p class="meta">{previewText(fileName, preview.rows)}</p>
              {note !== null && <p class="warn-text">{note}</p>}
              <MappingFields
                headers={preview.headers}
                mapping={mapping}
                dateOrderUnsure={preview.dateOrderUnsure}
                currencyColumn={preview.currencyColumn ?? null}
                onChange={changeMapping}
              />
              {preview.sample.length > 0 && <SampleTable sample={preview.sample} />}
              {preview.problems.length > 0 && (
                <ProblemList
                  problems={preview.problems}
                  note="Lines that cannot be read with these columns:"
                />
              )}
              <div class="row">
                <button class="primary" disabled={busy} onClick={runImport}>
                  {busy ? 'Importing…' : 'Import'}
                </button>
              </div>
            </>
          )}
          <ErrorLine text={error} />
        </>
      )}
    </div>
  );
}
