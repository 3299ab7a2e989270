import { useEffect, useRef } from 'preact/hooks';

interface Props {
  /** The `data-place` of the card it stands for. */
  place: string;
  /** The card's classes, so that it sits and looks like the card did. */
  class: string;
  text: string;
  height: number;
  /** Takes the focus the card had, so a second key press decides nothing. */
  focus: boolean;
}

/** Where a decided card stood, for a moment: the same height, and what happened. */
export function PlaceLine({ place, class: cls, text, height, focus }: Props) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (focus) box.current?.focus();
  }, []);
  return (
    <div
      ref={box}
      class={cls}
      data-place={place}
      tabIndex={-1}
      style={{ minHeight: `${height}px`, boxSizing: 'border-box' }}
    >
      <p class="ok" role="status">
        {text}
      </p>
    </div>
  );
}
