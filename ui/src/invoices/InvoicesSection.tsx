import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { CsvImportForm } from './CsvImportForm';
import { OverdueBlock } from './OverdueBlock';
import { StagesBlock } from './StagesBlock';
import { StripeForm } from './StripeForm';
import type { InvoicesOverview } from './types';
import { ErrorLine } from '../lib/ErrorLine';

type OpenForm = 'none' | 'stripe' | 'csv';

/** The "Invoices" card: where the invoices come from, what is overdue, when to remind. */
export function InvoicesSection() {
  const onPage = useOnPage();
  const [overview, setOverview] = useState<InvoicesOverview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<OpenForm>('none');

  // After a failed removal or clear the list is read again, but the failure
  // must stay on the card: a fresh overview clears only its own earlier error.
  const load = (keepError = false) =>
    invoke<InvoicesOverview>('invoices_overview').then(
      (read) => {
        if (!onPage.current) return;
        setOverview(read);
        if (!keepError) setError(null);
      },
      (e) => onPage.current && setError(String(e)),
    );

  useEffect(() => {
    load();
  }, []);

  const thenReload = (change: Promise<unknown>) =>
    change.then(
      () => load(),
      (e) => {
        if (!onPage.current) return;
        setError(String(e));
        return load(true);
      },
    );

  const removeStripe = () => {
    if (overview?.stripeId == null) return;
    if (!window.confirm('Disconnect Stripe? Tamsolix forgets the key. Nothing in Stripe changes.')) return;
    thenReload(invoke('delete_connection', { id: overview.stripeId }));
  };

  const forgetImported = () => {
    if (!window.confirm('Forget every imported invoice? Reminders already sent stay in your Sent folder.')) return;
    thenReload(invoke('invoices_csv_clear'));
  };

  const closeForm = () => setOpen('none');
  const formDone = () => {
    setOpen('none');
    load();
  };

  const formOpen = open !== 'none';
  return (
    <section class="card">
      <h2>Invoices</h2>
      <p class="meta">
        Invoice chasing reads your unpaid invoices from Stripe or from a file you export from your
        bookkeeping. It only reads: reminders go out from your own mailbox, each one after you
        approve it.
      </p>
      {overview !== null && (
        <div class="row">
          {overview.stripeId !== null ? (
            <>
              <b>{overview.stripeName}</b>
              <span class="meta">connected, read-only</span>
              <button class="link" onClick={removeStripe}>
                Remove
              </button>
            </>
          ) : (
            <button disabled={formOpen} onClick={() => setOpen('stripe')}>
              Connect Stripe
            </button>
          )}
          <button disabled={formOpen} onClick={() => setOpen('csv')}>
            {overview.csvCount !== 0 ? 'Import a new file' : 'Import a CSV file'}
          </button>
          {overview.csvCount > 0 && (
            <>
              <span class="meta">
                {overview.csvCount} imported, {overview.csvOpen} unpaid
              </span>
              <button class="link" onClick={forgetImported}>
                Forget imported
              </button>
            </>
          )}
        </div>
      )}
      <ErrorLine text={overview?.stripeError != null ? `Stripe: ${overview.stripeError}` : null} />
      {open === 'stripe' && <StripeForm onCancel={closeForm} onDone={formDone} />}
      {open === 'csv' && <CsvImportForm onCancel={closeForm} onDone={formDone} />}
      {overview !== null && (overview.stripeId !== null || overview.csvCount > 0) && (
        <OverdueBlock overview={overview} />
      )}
      <StagesBlock />
      <ErrorLine text={error} />
    </section>
  );
}
