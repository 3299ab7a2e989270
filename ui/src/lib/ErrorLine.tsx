import { useEffect, useRef } from 'preact/hooks';

interface Props {
  text: string | null;
  lines?: boolean;
  reveal?: boolean;
}

/**
 * A failure text, unchanged, in the error line of the part that asked;
 * nothing when there is none. Screen readers announce it when it appears.
 * With `lines`, the line breaks of a text of several lines are kept. With
 * `reveal`, the line scrolls into view each time a text comes: below a long
 * form it would otherwise appear out of sight, under the box's or window's foot.
 */
export function ErrorLine({ text, lines = false, reveal = false }: Props) {
  const line = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (reveal && text !== null) line.current?.scrollIntoView?.({ block: 'nearest' });
  }, [reveal, text]);
  if (text === null) return null;
  return (
    <p ref={line} class={lines ? 'error pre' : 'error'} role="alert">
      {text}
    </p>
  );
}
