// The outside services' public addresses that the phone section links to.

/** The public ntfy service; the back end uses the same one for an empty server. */
export const ntfyServer = 'https://ntfy.sh';
export const ntfyDomain = 'ntfy.sh';

/** Telegram's public link to an account, such as a bot. */
export function telegramLink(account: string): string {
  return `https://t.me/${encodeURIComponent(account)}`;
}
