/** The only word that lets the delete go ahead: same case, nothing around it. */
export const DELETE_WORD = 'DELETE';

export const exportedNotice = (path: string) => `Saved to ${path}`;

/** What a finished delete says, naming the keychain entries that stayed. */
export function deletedNotice(keychainLeft: string[]): string {
  const n = keychainLeft.length;
  if (n === 0) return 'Everything is deleted. Tamsolix is back to a fresh start.';
  return (
    `Your data is deleted, but ${n} saved password(s) could not be removed from your keychain. ` +
    `Remove these entries in your keychain manager: ${keychainLeft.join(', ')}.`
  );
}
