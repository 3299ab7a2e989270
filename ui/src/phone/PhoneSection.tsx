import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { ErrorLine } from '../lib/ErrorLine';
import { NtfyBlock } from './NtfyBlock';
import { TelegramBlock } from './TelegramBlock';
import type { PhoneAction, PhoneStatus } from './types';

/** The "Your phone" section: the Telegram bot and ntfy pushes. */
export function PhoneSection() {
  const [status, setStatus] = useState<PhoneStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const onPage = useOnPage();
  // Reads overlap (the pairing timer and an action's read); only the answer
  // of the newest read is used, so an older status never replaces a newer one.
  const lastRead = useRef(0);

  const read = useCallback(async () => {
    const mine = ++lastRead.current;
    try {
      const answer = await invoke<PhoneStatus>('phone_status');
      if (onPage.current && mine === lastRead.current) setStatus(answer);
    } catch (e) {
      if (onPage.current && mine === lastRead.current) setError(String(e));
    }
  }, []);

  const act: PhoneAction = useCallback(
    async (command, args = {}) => {
      setError(null);
      let done = true;
      try {
        await invoke(command, args);
      } catch (e) {
        done = false;
        if (onPage.current) setError(String(e));
      }
      await read();
      return done;
    },
    [read],
  );

  useEffect(() => {
    read();
  }, []);

  // While a pairing code shows, the owner is about to send it from the phone:
  // read every 2 s so the pair shows as soon as it is made. A new code starts
  // a new timer; no code, no timer.
  const code = status?.telegram.pairingCode ?? null;
  useEffect(() => {
    if (code === null) return;
    const timer = setInterval(read, 2000);
    return () => clearInterval(timer);
  }, [code, read]);

  if (status === null) return null;
  return (
    <section class="card">
      <h2>Your phone</h2>
      <p class="meta">
        Get each item on your phone. Telegram lets you approve, edit or skip right there; ntfy only tells
        you something is waiting.
      </p>
      <TelegramBlock status={status.telegram} act={act} />
      <NtfyBlock status={status.ntfy} act={act} />
      <ErrorLine text={error} />
    </section>
  );
}
