import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';

const saved = 'Saved.';

/** "When to send reminders": the days after the due date of the three stages. */
export function StagesBlock() {
  const onPage = useOnPage();
  const [text, setText] = useState('');
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    // Without the stored stages the field starts empty; nothing to show.
    invoke<number[]>('invoice_stages_get').then(
      (days) => onPage.current && setText(days.join(', ')),
      () => {},
    );
  }, []);

  const save = () => {
    invoke<number[]>('invoice_stages_set', { text }).then(
      (days) => {
        if (!onPage.current) return;
        setText(days.join(', '));
        setMessage(saved);
      },
      (e) => onPage.current && setMessage(String(e)),
    );
  };

  return (
    <>
      <h3>When to send reminders</h3>
      <div class="row">
        <input
          id="invoice-stages"
          type="text"
          style={{ width: '120px' }}
          value={text}
          onInput={(e) => {
            setText(e.currentTarget.value);
            setMessage(null);
          }}
        />
        <label class="meta" for="invoice-stages">
          days after the due date (friendly, firm, final)
        </label>
        <button onClick={save}>Save</button>
        {message !== null &&
          (message === saved ? (
            <span class="ok">{message}</span>
          ) : (
            <span class="error" role="alert">
              {message}
            </span>
          ))}
      </div>
      <p class="meta">
        A reminder is only drafted after the previous one was sent or skipped, so a customer never
        gets two at once.
      </p>
    </>
  );
}
