import { describe, expect, it } from 'vitest';
import { decidedOf } from './decided';
import { keepListed, selectable, tickedIds } from './selection';
import { item } from './testItems';

const listed = [item({ id: 14 }), item({ id: 13, dryRun: true }), item({ id: 12 }), item({ id: 11 })];

describe('selection', () => {
  it('offers only items not made by a dry run', () => {
    expect(selectable(listed).map((i) => i.id)).toEqual([14, 12, 11]);
  });

  const cases = [
    { name: 'all listed, in list order', sel: [11, 14, 12], ticked: [14, 12, 11] },
    { name: 'ids gone from the list are not counted', sel: [14, 9, 12, 10], ticked: [14, 12] },
    { name: 'a dry-run id is never counted', sel: [13, 11], ticked: [11] },
    { name: 'nothing ticked', sel: [], ticked: [] },
  ];
  it.each(cases)('$name', ({ sel, ticked }) => {
    expect(tickedIds(listed, new Set(sel))).toEqual(ticked);
  });

  it('drops ids that left the list on a reload and keeps the set when none left', () => {
    const kept = keepListed(new Set([14, 9, 12]), listed);
    expect([...kept].sort()).toEqual([12, 14]);
    const same = new Set([14, 12]);
    expect(keepListed(same, listed)).toBe(same);
  });
});

describe('decidedOf', () => {
  it('keeps the first 20 items no longer pending, in list order', () => {
    const all = [];
    for (let id = 30; id >= 1; id--) all.push(item({ id, status: id % 5 === 0 ? 'pending' : 'sent' }));
    const rows = decidedOf(all);
    expect(rows).toHaveLength(20);
    expect(rows[0].id).toBe(29);
    expect(rows.every((r) => r.status !== 'pending')).toBe(true);
    expect(rows.at(-1)!.id).toBe(6);
  });
});
