import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import { CopyButton } from '../CopyButton';
import { usePolling } from '../lib/usePolling';
import { useOnPage } from '../lib/useOnPage';
import { clientsLine, HIDDEN_KEY, NEW_KEY_QUESTION, savedBundleNotice, withKey } from './texts';
import type { McpStatus } from './types';

const STATUS_PERIOD = 5000;

/** The "Claude connector" section of the main page. */
export function ConnectorSection() {
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [keyShown, setKeyShown] = useState(false);
  const alive = useOnPage();

  const refresh = () =>
    invoke<McpStatus>('mcp_status').then(
      (s) => alive.current && setStatus(s),
      (e) => alive.current && setFailure(String(e)),
    );
  usePolling(refresh, STATUS_PERIOD);

  // Every action: clear both lines, run the command, then read the status
  // whatever came of it; a change shows once that read has answered.
  const act = async (cmd: string, args: Record<string, unknown> = {}, onDone?: (value: unknown) => void) => {
    setFailure(null);
    setNotice(null);
    try {
      const value = await invoke(cmd, args);
      if (alive.current) onDone?.(value);
    } catch (e) {
      if (alive.current) setFailure(String(e));
    }
    if (alive.current) refresh();
  };

  const newKey = () => {
    if (!window.confirm(NEW_KEY_QUESTION)) return;
    act('mcp_new_key');
  };

  if (!status) return null;
  const key = status.key;
  return (
    <section class="card">
      <h2>Claude connector</h2>
      <p class="meta">
        Let your own Claude (Claude Desktop, Claude Code or another assistant that speaks MCP) see your jobs and what
        waits for you, and, if you allow it, act on them. It runs on this computer only. Every change waits for you to
        press Allow here.
      </p>
      <div class="row">
        <label class="field inline">
          Assistants may
          <select value={status.mode} onChange={(e) => act('mcp_configure', { mode: e.currentTarget.value })}>
            <option value="off">Nothing: switched off</option>
            <option value="read">Read: jobs, history, waiting items</option>
            <option value="ask">Read, and ask to change (run, approve, skip, edit)</option>
          </select>
        </label>
        {status.running && <span class="ok">Running on this computer, port {status.port}.</span>}
      </div>
      {status.running && (
        <>
          <h3>Claude Desktop</h3>
          <div class="row">
            <button onClick={() => act('mcp_install_claude', {}, (path) => setNotice(savedBundleNotice(String(path))))}>
              Add to Claude Desktop
            </button>
            <span class="meta">Saves "Tamsolix for Claude.mcpb" to Downloads and opens it.</span>
          </div>
          <h3>Claude Code</h3>
          <div class="row">
            <code style={{ wordBreak: 'break-all' }}>{withKey(status.claudeCode, key, keyShown)}</code>
            <CopyButton text={status.claudeCode} label="Copy command" />
          </div>
          <h3>Other assistants (MCP over HTTP)</h3>
          <div class="row">
            <span class="meta">
              Address {status.url}, header Authorization: Bearer {keyShown ? key : HIDDEN_KEY}
            </span>
            <CopyButton text={status.httpConfig} label="Copy settings" />
            <button onClick={() => setKeyShown(!keyShown)}>
              {keyShown ? 'Hide key' : 'Show key'}
            </button>
            <button onClick={newKey}>New key</button>
          </div>
          <p class="meta">{clientsLine(status.clients)}</p>
        </>
      )}
      <ErrorLine text={status.error} />
      {notice !== null && (
        <p class="ok" role="status">
          {notice}
        </p>
      )}
      <ErrorLine text={failure} />
    </section>
  );
}
