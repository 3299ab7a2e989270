/**
 * A failure text, unchanged, in the error line of the part that asked;
 * nothing when there is none. Screen readers announce it when it appears.
 * With `lines`, the line breaks of a text of several lines are kept.
 */
export function ErrorLine({ text, lines = false }: { text: string | null; lines?: boolean }) {
  if (text === null) return null;
  return (
    <p class={lines ? 'error pre' : 'error'} role="alert">
      {text}
    </p>
  );
}
