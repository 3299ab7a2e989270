import { useEffect, useRef } from 'preact/hooks';

interface Props {
  /** The `data-place` of the card it stands for. */
  place: string;
  /** The card's classes, so that it sits and looks like the card did. */
  class: string;
  text: string;
  /** A refused decision: said as an error. */
  refused?: boolean;
  height: number;
  /** Takes the focus the card had, so a second key press decides nothing. */
  focus: boolean;
}

/** Where a decided or gone card stood: the same height, and what happened. */
export function PlaceLine({ place, class: cls, text, refused = false, height, focus }: Props) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // The line stands where the card was: the page must not scroll to it
    // when the card reached below the window.
    if (focus) box.current?.focus({ preventScroll: true });
  }, []);
  return (
    <div
      ref={box}
      class={cls}
      data-place={place}
      tabIndex={-1}
      style={{ minHeight: `${height}px`, boxSizing: 'border-box' }}
    >
      <p class={refused ? 'error' : 'ok'} role="status">
        {text}
      </p>
    </div>
  );
}
