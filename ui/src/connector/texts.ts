// What the connector section says that depends on the status.

export const HIDDEN_KEY = '••••';

/** `text` with every occurrence of the access key covered, unless the owner asked to see it. */
export function withKey(text: string, key: string, shown: boolean): string {
  if (shown || !key) return text;
  return text.split(key).join(HIDDEN_KEY);
}

/** The assistants that connected, each name once. */
export function clientsLine(clients: string[]): string {
  if (clients.length === 0) return 'No assistant has connected yet.';
  return `Connected since Tamsolix started: ${[...new Set(clients)].join(', ')}.`;
}

export const savedBundleNotice = (path: string) =>
  `Saved ${path}. Claude Desktop should show its install dialog; if not, open that file.`;

export const NEW_KEY_QUESTION =
  'Make a new key? Assistants set up with the old one stop working until you set them up again.';
