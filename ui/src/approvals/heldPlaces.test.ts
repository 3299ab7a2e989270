import { describe, expect, it } from 'vitest';
import { card, merge, type Row, type Tone } from './heldPlaces';

// Rows written short: 9 is a card, 'h9' a busy card, 'd9' / 'r9' / 'g9' a
// done / refused / gone line, 'R9' a refused line already read, 'o9' an own
// line whose moment has passed.
type Item = { id: number; error?: string };
function row(code: string | number): Row<Item> {
  if (typeof code === 'number') return card({ id: code });
  const id = Number(code.slice(1));
  if (code[0] === 'h') return { ...card({ id }), holders: 1 };
  const tone: Tone = ({ d: 'done', o: 'done', r: 'refused', R: 'refused', g: 'gone' } as const)[code[0] as 'd' | 'o' | 'r' | 'R' | 'g'];
  return { ...card({ id }), line: { text: '', tone, height: 100, focus: false, read: code[0] === 'R', over: code[0] === 'o' } };
}
function code(r: Row<Item>): string | number {
  if (r.line === null) return r.holders > 0 ? `h${r.item.id}` : r.item.id;
  return `${r.line.read ? 'R' : r.line.over ? 'o' : r.line.tone[0]}${r.item.id}`;
}
const items = (...ids: number[]) => ids.map((id) => ({ id }));
const measure = () => ({ height: 120, focus: false });

describe('merge', () => {
  it.each([
    // Away from the list: laid out as listed, newest first.
    { name: 'first load', rows: [], listed: [9, 8], touched: false, out: [9, 8], waiting: [] },
    { name: 'untouched: new at the top, gone left out', rows: [9, 8, 7], listed: [10, 8, 7], touched: false, out: [10, 8, 7], waiting: [] },
    // At the list: nothing on screen moves.
    { name: 'touched: a new item waits', rows: [9, 8, 7], listed: [10, 9, 8, 7], touched: true, out: [9, 8, 7], waiting: [10] },
    { name: 'touched: a gone item keeps its place as a line', rows: [9, 8, 7], listed: [8, 7], touched: true, out: ['g9', 8, 7], waiting: [] },
    { name: 'touched: a gone line that is listed again is its card', rows: ['g9', 8], listed: [9, 8], touched: true, out: [9, 8], waiting: [] },
    { name: 'touched: a busy card and an own line stay', rows: ['h9', 'd8', 7], listed: [7], touched: true, out: ['h9', 'd8', 7], waiting: [] },
    // Kept rows stay before the card that followed them.
    { name: 'untouched: lines keep their order before the next card', rows: ['d10', 'h9', 8, 7], listed: [8, 7], touched: false, out: ['d10', 'h9', 8, 7], waiting: [] },
    { name: 'untouched: a new item goes above the kept rows of the first card', rows: ['h9', 8], listed: [11, 8], touched: false, out: [11, 'h9', 8], waiting: [] },
    { name: 'untouched: kept rows at the end stay at the end', rows: [9, 'd8'], listed: [9], touched: false, out: [9, 'd8'], waiting: [] },
    { name: 'untouched: an own line stays though a slow reload lists it', rows: ['d9', 8], listed: [9, 8], touched: false, out: ['d9', 8], waiting: [] },
    // Refusals stand until read, then go when the list settles.
    { name: 'untouched: an unread refusal stays, gone lines go', rows: ['r9', 'g8', 7], listed: [7], touched: false, out: ['r9', 7], waiting: [] },
    { name: 'untouched: a read refusal goes', rows: ['R9', 7], listed: [7], touched: false, out: [7], waiting: [] },
    { name: 'touched: a read refusal stays while the owner is there', rows: ['R9', 7], listed: [7], touched: true, out: ['R9', 7], waiting: [] },
    // An own line past its moment keeps its place while the owner is there.
    { name: 'touched: an own line past its moment stays', rows: ['o9', 8], listed: [8], touched: true, out: ['o9', 8], waiting: [] },
    { name: 'untouched: an own line past its moment goes', rows: ['o9', 'd8', 7], listed: [7], touched: false, out: ['d8', 7], waiting: [] },
  ])('$name', ({ rows, listed, touched, out, waiting }) => {
    const next = merge(rows.map(row), items(...listed), touched, measure);
    expect(next.rows.map(code)).toEqual(out);
    expect(next.waiting.map((i) => i.id)).toEqual(waiting);
  });

  it('a gone line is as tall as its card was, and takes the focus the card had', () => {
    const next = merge([row(9), row(8)], items(8), true, (id) => ({ height: id * 10, focus: id === 9 }));
    expect(next.rows[0].line).toMatchObject({ tone: 'gone', height: 90, focus: true });
  });

  it('a listed card takes the item as listed now', () => {
    const next = merge([row(9)], [{ id: 9, error: 'timeout' }], true, measure);
    expect(next.rows[0].item).toEqual({ id: 9, error: 'timeout' });
  });
});
