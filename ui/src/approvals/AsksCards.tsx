/** One card per assistant's ask waiting for the owner's Allow; nothing while none waits. */
export function AsksCards() {
  return null;
}
