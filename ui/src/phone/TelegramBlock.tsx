import { useState } from 'preact/hooks';
import { outsideLink } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { telegramLink } from './links';
import type { PhoneAction, TelegramStatus } from './types';

/** The Telegram bot: saving its token, pairing a chat, removing it. */
export function TelegramBlock({ status, act }: { status: TelegramStatus; act: PhoneAction }) {
  const [token, setToken] = useState('');
  const [checking, setChecking] = useState(false);
  const onPage = useOnPage();
  const bot = status.botName ?? '';

  const save = async () => {
    setChecking(true);
    await act('telegram_setup', { token });
    if (!onPage.current) return;
    // Emptied either way: a refused token is not left in the field.
    setChecking(false);
    setToken('');
  };

  return (
    <div class="setup">
      <h3>
        Telegram {status.paired && <span class="ok">· paired with @{bot}</span>}
      </h3>
      {!status.configured && (
        <>
          <ol class="steps">
            <li>
              In Telegram, open{' '}
              <a href="#" onClick={outsideLink(telegramLink('BotFather'))}>
                @BotFather
              </a>{' '}
              and send <code>/newbot</code>. Pick any name.
            </li>
            <li>
              BotFather replies with a token like <code>123456789:AAHk…</code>. Paste it here. Use a new bot
              just for Tamsolix.
            </li>
          </ol>
          <div class="row">
            <input
              type="password"
              placeholder="Bot token"
              aria-label="Bot token"
              autocomplete="off"
              style={{ minWidth: '300px' }}
              value={token}
              onInput={(e) => setToken(e.currentTarget.value)}
            />
            <button disabled={checking || token.trim() === ''} onClick={save}>
              {checking ? 'Checking…' : 'Save'}
            </button>
          </div>
        </>
      )}
      {status.configured && !status.paired && status.pairingCode === null && (
        <div class="row">
          <span class="meta">Bot @{bot} saved. Now connect your chat:</span>
          <button onClick={() => act('telegram_pair')}>Show pairing code</button>
        </div>
      )}
      {status.pairingCode !== null && (
        <p class="pairing">
          Send <b class="code">{status.pairingCode}</b> to{' '}
          <a href="#" onClick={outsideLink(telegramLink(bot))}>
            @{bot}
          </a>{' '}
          within 15 minutes. Only the chat that sends it will be listened to.
        </p>
      )}
      {status.configured && (
        <div class="row">
          {status.paired && <button onClick={() => act('telegram_pair')}>Pair a different chat</button>}
          <button class="link" onClick={() => act('telegram_disconnect')}>
            Remove Telegram
          </button>
        </div>
      )}
      {status.lastError !== null && <p class="error">{status.lastError}</p>}
    </div>
  );
}
