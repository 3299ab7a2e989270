import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { reportText } from './mailbox';
import type { MailboxEntry, MailboxReport } from './types';

/**
 * One connected mailbox with its own test status. The status lives here, keyed
 * by the mailbox's id in the list, so it survives a reload of the list and
 * tests of several mailboxes run side by side.
 */
export function MailboxRow({ mailbox, onRemove }: { mailbox: MailboxEntry; onRemove: () => void }) {
  const [status, setStatus] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const onPage = useOnPage();

  const test = () => {
    setChecking(true);
    setStatus('Checking…');
    invoke<MailboxReport>('mail_test', { id: mailbox.id }).then(
      (report) => {
        if (!onPage.current) return;
        setStatus(reportText(report));
        setChecking(false);
      },
      (e) => {
        if (!onPage.current) return;
        setStatus(String(e));
        setChecking(false);
      },
    );
  };

  return (
    <div class="row">
      <b class="address">{mailbox.email}</b>
      <span class="meta">{mailbox.imapHost}</span>
      {/* A second test while one runs could end with the older answer shown. */}
      <button onClick={test} disabled={checking} aria-label={`Test ${mailbox.email}`}>
        Test
      </button>
      <button class="link" onClick={onRemove} aria-label={`Remove ${mailbox.email}`}>
        Remove
      </button>
      {status !== null && (
        <span class="meta" role="status">
          {status}
        </span>
      )}
    </div>
  );
}
