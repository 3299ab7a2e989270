import { sentText } from './labels';
import type { ApprovalItem } from '../types';

/** Where a card was sent from, for a moment: the same height, and what happened. */
export function SentLine({ item, height }: { item: ApprovalItem; height: number }) {
  return (
    <div class="approval" style={{ minHeight: `${height}px`, boxSizing: 'border-box' }}>
      <p class="ok" role="status">
        {sentText(item.toAddr)}
      </p>
    </div>
  );
}
