import { describe, expect, it } from 'vitest';
import { chatModels, defaultModel } from './models';

describe('chatModels', () => {
  it('drops every model that cannot chat, in any letter case, and keeps the order', () => {
    const list = [
      'gpt-4o',
      'text-embedding-3-small',
      'gpt-4o-realtime-preview',
      'gpt-4o-search-preview',
      'whisper-1',
      'GPT-Image-1',
      'tts-1-hd',
      'dall-e-3',
      'omni-moderation-latest',
      'veo-2.0-generate-001',
      'imagen-3.0-generate-002',
      'gpt-4o-transcribe',
      'gpt-4o-audio-preview',
      'computer-use-preview',
      'gemini-robotics-er-1.5-preview',
      'gemini-2.5-flash',
      'llama3:8b',
    ];
    expect(chatModels(list)).toEqual(['gpt-4o', 'gemini-2.5-flash', 'llama3:8b']);
  });
});

describe('defaultModel', () => {
  const cases: { name: string; preset: string; ids: string[]; want: string | null }[] = [
    {
      name: 'gemini: the newest plain flash model',
      preset: 'gemini',
      ids: ['gemini-1.5-flash', 'gemini-2.0-flash', 'gemini-2.5-flash-lite', 'gemini-2.5-pro', 'gemini-2.5-flash'],
      want: 'gemini-2.5-flash',
    },
    {
      name: 'gemini: versions compare as numbers, not as texts',
      preset: 'gemini',
      ids: ['gemini-9-flash', 'gemini-10-flash', 'gemini-2.5-flash'],
      want: 'gemini-10-flash',
    },
    {
      name: 'gemini: a tie keeps the list order',
      preset: 'gemini',
      ids: ['gemini-2-flash', 'gemini-2.0-flash'],
      want: 'gemini-2-flash',
    },
    {
      name: 'gemini: no flash model gives the first id',
      preset: 'gemini',
      ids: ['gemini-2.5-pro', 'gemini-2.5-flash-lite', 'gemini-exp-flash'],
      want: 'gemini-2.5-pro',
    },
    { name: 'another preset: always the first id', preset: 'openrouter', ids: ['z-model', 'gemini-2.5-flash'], want: 'z-model' },
    { name: 'an empty list: no default', preset: 'gemini', ids: [], want: null },
  ];
  for (const c of cases) {
    it(c.name, () => expect(defaultModel(c.preset, c.ids)).toBe(c.want));
  }
});
