/**
 * A failure text, unchanged, in the error line of the part that asked;
 * nothing when there is none. Screen readers announce it when it appears.
 */
export function ErrorLine({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <p class="error" role="alert">
      {text}
    </p>
  );
}
