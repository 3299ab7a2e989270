// The texts of the AI card that are put together from values.

import type { AiPreset, RoleChoice, SpendMonth, TestAnswer } from './types';

/** "unknown", or dollars with 4 decimals below one cent, else with 2. */
export function costText(usd: number | null): string {
  if (usd === null) return 'unknown';
  if (usd > 0 && usd < 0.01) return `$${usd.toFixed(4)}`;
  return `$${usd.toFixed(2)}`;
}

/** What a connection test answered, in one line. */
export function testText(answer: TestAnswer): string {
  const seconds = (answer.ms / 1000).toFixed(1);
  return `${answer.response.model} answered “${answer.response.text.trim()}” in ${seconds} s, cost ${costText(answer.costUsd)}.`;
}

/** A preset's label without its closing part in parentheses: "Ollama". */
export function shortName(preset: AiPreset): string {
  return preset.label.replace(/ \([^()]*\)$/, '');
}

/** The host name of a key page's address, as shown in "Get a key at". */
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

/** The preset id kept in a connection's settings; empty when unreadable. */
export function presetIdOf(configJson: string): string {
  try {
    const config: unknown = JSON.parse(configJson);
    if (config && typeof config === 'object' && 'preset' in config) {
      const preset = (config as { preset: unknown }).preset;
      if (typeof preset === 'string') return preset;
    }
  } catch {
    // A connection saved by an older version may hold anything here.
  }
  return '';
}

/** This month's spending line under "Spending this month". */
export function spendText(month: SpendMonth, capUsd: number | null, locale?: string): string {
  const tokens = (month.inTokens + month.outTokens).toLocaleString(locale);
  let line = `${costText(month.knownUsd)} across ${month.calls} AI calls (${tokens} tokens)`;
  if (capUsd !== null) line += ` · cap $${capUsd.toFixed(2)}`;
  line += '.';
  const unknown = month.unknownPriceCalls;
  if (unknown > 0) {
    line +=
      ` ${unknown} call${unknown === 1 ? '' : 's'} used a model whose price Tamsolix does not know,` +
      ` so ${unknown === 1 ? 'it is' : 'they are'} not in this total.`;
  }
  return line;
}

export const capRefused = 'Enter an amount in dollars, or leave it empty for no cap.';

/** The cap field read for ai_set_cap: null for no cap, or refused. */
export function readCap(field: string): { capUsd: number | null } | { refused: string } {
  const typed = field.trim();
  if (typed === '') return { capUsd: null };
  const cap = Number(typed);
  if (!Number.isFinite(cap) || cap < 0) return { refused: capRefused };
  return { capUsd: cap };
}

/** A role picker entry's value: the connection id, ":" and the model id. */
export function choiceValue(choice: RoleChoice): string {
  return `${choice.connectionId}:${choice.model}`;
}

/** The reverse of `choiceValue`; a model id may hold colons of its own. */
export function parseChoiceValue(value: string): RoleChoice | null {
  const at = value.indexOf(':');
  if (at <= 0) return null;
  const connectionId = Number(value.slice(0, at));
  if (!Number.isInteger(connectionId)) return null;
  return { connectionId, model: value.slice(at + 1) };
}
