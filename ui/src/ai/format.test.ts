import { describe, expect, it } from 'vitest';
import {
  capRefused,
  costText,
  hostOf,
  parseChoiceValue,
  presetIdOf,
  readCap,
  shortName,
  spendText,
  testText,
} from './format';
import type { AiPreset, SpendMonth } from './types';

describe('costText', () => {
  const cases: [number | null, string][] = [
    [null, 'unknown'],
    [0, '$0.00'],
    [0.004, '$0.0040'],
    [0.00012, '$0.0001'],
    [0.01, '$0.01'],
    [1.5, '$1.50'],
  ];
  for (const [usd, want] of cases) it(`${usd} -> ${want}`, () => expect(costText(usd)).toBe(want));
});

describe('testText', () => {
  it('trims the reply, gives seconds with one decimal and the cost', () => {
    const answer = {
      response: { text: ' ready\n', model: 'gemini-2.5-flash', inTokens: 9, outTokens: 1, reportedCostUsd: null },
      costUsd: null,
      ms: 1234,
    };
    expect(testText(answer)).toBe('gemini-2.5-flash answered “ready” in 1.2 s, cost unknown.');
    expect(testText({ ...answer, costUsd: 0.0001, ms: 80 })).toBe(
      'gemini-2.5-flash answered “ready” in 0.1 s, cost $0.0001.',
    );
  });
});

describe('preset names', () => {
  const preset = (label: string): AiPreset => ({
    id: 'x', label, wire: 'openai', baseUrl: '', needsKey: false, local: false, keyUrl: null,
  });
  const cases: [string, string][] = [
    ['Google Gemini (free key)', 'Google Gemini'],
    ['OpenAI', 'OpenAI'],
    ['Anthropic (Claude)', 'Anthropic'],
    ['Ollama (on this computer)', 'Ollama'],
    ['LM Studio (on this computer)', 'LM Studio'],
    ['Other (OpenAI-compatible)', 'Other'],
  ];
  for (const [label, want] of cases) it(`${label} -> ${want}`, () => expect(shortName(preset(label))).toBe(want));

  it('shows the host name of a key page', () => {
    expect(hostOf('https://platform.openai.com/api-keys')).toBe('platform.openai.com');
    expect(hostOf('https://openrouter.ai:443/keys')).toBe('openrouter.ai');
  });
});

describe('presetIdOf', () => {
  const cases: [string, string][] = [
    ['{"baseUrl":"","preset":"ollama"}', 'ollama'],
    ['{"preset":7}', ''],
    ['not json', ''],
    ['null', ''],
    ['', ''],
  ];
  for (const [json, want] of cases) it(JSON.stringify(json), () => expect(presetIdOf(json)).toBe(want));
});

describe('spendText', () => {
  const month = (m: Partial<SpendMonth>): SpendMonth => ({
    knownUsd: 0, calls: 0, unknownPriceCalls: 0, inTokens: 0, outTokens: 0, ...m,
  });
  const cases: { name: string; month: SpendMonth; cap: number | null; want: string }[] = [
    {
      name: 'no cap, all prices known',
      month: month({ knownUsd: 0.4213, calls: 12, inTokens: 10000, outTokens: 2345 }),
      cap: null,
      want: '$0.42 across 12 AI calls (12,345 tokens).',
    },
    {
      name: 'a cap, one call of unknown price, one call in all',
      month: month({ calls: 1, unknownPriceCalls: 1, inTokens: 9, outTokens: 1 }),
      cap: 5,
      want:
        '$0.00 across 1 AI calls (10 tokens) · cap $5.00. 1 call used a model whose price Tamsolix does not know, so it is not in this total.',
    },
    {
      name: 'several calls of unknown price',
      month: month({ knownUsd: 0.002, calls: 3, unknownPriceCalls: 2 }),
      cap: 0,
      want:
        '$0.0020 across 3 AI calls (0 tokens) · cap $0.00. 2 calls used a model whose price Tamsolix does not know, so they are not in this total.',
    },
  ];
  for (const c of cases) it(c.name, () => expect(spendText(c.month, c.cap, 'en-US')).toBe(c.want));

  it('writes the tokens in the given locale', () => {
    expect(spendText(month({ inTokens: 1000000 }), null, 'de-DE')).toBe('$0.00 across 0 AI calls (1.000.000 tokens).');
  });
});

describe('readCap', () => {
  const cases: [string, ReturnType<typeof readCap>][] = [
    ['', { capUsd: null }],
    ['   ', { capUsd: null }],
    ['0', { capUsd: 0 }],
    [' 12.5 ', { capUsd: 12.5 }],
    ['abc', { refused: capRefused }],
    ['-5', { refused: capRefused }],
    ['Infinity', { refused: capRefused }],
    ['12,50', { refused: capRefused }],
  ];
  for (const [field, want] of cases) it(JSON.stringify(field), () => expect(readCap(field)).toEqual(want));
});

describe('parseChoiceValue', () => {
  const cases: [string, ReturnType<typeof parseChoiceValue>][] = [
    ['4:llama3:8b', { connectionId: 4, model: 'llama3:8b' }],
    ['12:gpt-4o', { connectionId: 12, model: 'gpt-4o' }],
    ['', null],
    [':gpt-4o', null],
    ['x:gpt-4o', null],
  ];
  for (const [value, want] of cases) it(JSON.stringify(value), () => expect(parseChoiceValue(value)).toEqual(want));
});
