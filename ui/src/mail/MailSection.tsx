import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { ErrorLine } from '../lib/ErrorLine';
import { AddMailboxForm } from './AddMailboxForm';
import { MailboxRow } from './MailboxRow';
import type { MailboxEntry, MailPreset } from './types';

/** The "Your mail" card: the connected mailboxes and the form that adds one. */
export function MailSection() {
  const [mailboxes, setMailboxes] = useState<MailboxEntry[]>([]);
  const [presets, setPresets] = useState<MailPreset[]>([]);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const onPage = useOnPage();

  // After a removal that failed the list is read again (the mailbox may be
  // gone though its password stayed in the keychain), but the failure must
  // stay on the card: a fresh list clears only its own earlier error.
  const loadList = (keepError = false) =>
    invoke<MailboxEntry[]>('mail_list').then(
      (list) => {
        if (!onPage.current) return;
        setMailboxes(list);
        if (!keepError) setError(null);
      },
      (e) => {
        if (onPage.current) setError(String(e));
      },
    );

  useEffect(() => {
    loadList();
    // Without presets the choice holds only "Cancel"; nothing to show.
    invoke<MailPreset[]>('mail_presets').then(
      (list) => {
        if (onPage.current) setPresets(list);
      },
      () => {},
    );
  }, []);

  const remove = (mailbox: MailboxEntry) => {
    const question = `Disconnect ${mailbox.email}? Tamsolix forgets its app password. Your mail itself is not touched.`;
    if (!window.confirm(question)) return;
    setError(null);
    invoke('delete_connection', { id: mailbox.id }).then(
      () => loadList(),
      (e) => {
        if (!onPage.current) return;
        setError(String(e));
        return loadList(true);
      },
    );
  };

  const done = () => {
    setAdding(false);
    loadList();
  };

  return (
    <section class="card">
      <h2>Your mail</h2>
      <p class="meta">
        Tamsolix reads your inbox without marking anything read, and sends only what you approve. It
        signs in with an app password (a separate password just for Tamsolix that you can cancel at any
        time without changing your real one), or for Outlook with Sign in with Microsoft.
      </p>
      {mailboxes.map((m) => (
        <MailboxRow key={m.id} mailbox={m} onRemove={() => remove(m)} />
      ))}
      {adding ? (
        <AddMailboxForm presets={presets} onCancel={() => setAdding(false)} onDone={done} />
      ) : (
        <div class="row">
          <button onClick={() => setAdding(true)}>Add a mailbox</button>
        </div>
      )}
      <ErrorLine text={error} />
    </section>
  );
}
