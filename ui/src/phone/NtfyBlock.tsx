import { useEffect, useState } from 'preact/hooks';
import { invoke, outsideLink } from '../bridge';
import { useAction } from '../lib/useAction';
import { useOnPage } from '../lib/useOnPage';
import { ntfyDomain, ntfyServer } from './links';
import type { NtfyStatus, PhoneAction } from './types';

/** ntfy pushes: a random topic to subscribe to, a test push, removing it. */
export function NtfyBlock({ status, act }: { status: NtfyStatus; act: PhoneAction }) {
  const [topic, setTopic] = useState('');
  const [server, setServer] = useState(ntfyServer);
  const [sent, setSent] = useState(false);
  const onPage = useOnPage();
  // An unreachable server takes up to 20 s to answer: the button says so meanwhile.
  const push = useAction();

  // Each time the form shows (first build, or after "Remove ntfy") it offers a
  // new random topic: anyone who knows the topic can read the pushes.
  useEffect(() => {
    if (status.configured) return;
    setSent(false);
    let shown = true;
    invoke<string>('ntfy_suggest_topic').then(
      (suggested) => {
        if (shown) setTopic(suggested);
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [status.configured]);

  const test = async () => {
    if ((await act('ntfy_test')) && onPage.current) setSent(true);
  };

  return (
    <div class="setup">
      <h3>ntfy {status.configured && <span class="ok">· on</span>}</h3>
      {status.configured ? (
        <>
          {status.topic !== null && (
            <p class="meta">
              Topic <code>{status.topic}</code> on {status.server}
            </p>
          )}
          <div class="row">
            <button disabled={push.busy} onClick={() => push.run(test)}>
              {push.busy ? 'Sending…' : 'Send a test push'}
            </button>
            <button class="link" onClick={() => act('ntfy_disconnect')}>
              Remove ntfy
            </button>
            {sent && (
              <span class="ok" role="status">
                Sent. It should be on your phone now.
              </span>
            )}
          </div>
        </>
      ) : (
        <>
          <p class="meta">
            Install the ntfy app (
            <a href="#" onClick={outsideLink(ntfyServer)}>
              {ntfyDomain}
            </a>
            ), subscribe to the topic below, then save. Anyone who knows the topic can read the pushes, so keep
            the random one. Pushes say what is waiting, never the text itself.
          </p>
          <label class="field">
            Topic
            <input value={topic} onInput={(e) => setTopic(e.currentTarget.value)} />
          </label>
          <label class="field">
            Server
            <input type="url" value={server} onInput={(e) => setServer(e.currentTarget.value)} />
          </label>
          <div class="row">
            <button onClick={() => act('ntfy_setup', { server, topic })}>Save</button>
          </div>
        </>
      )}
      {status.error !== null && <p class="error">{status.error}</p>}
    </div>
  );
}
