// What the AI commands answer, as far as the AI card reads it.

export interface AiPreset {
  id: string;
  label: string;
  wire: string;
  baseUrl: string;
  needsKey: boolean;
  local: boolean;
  keyUrl: string | null;
}

/** A row of list_connections; the card keeps those of kind "ai". */
export interface ConnectionRow {
  id: number;
  kind: string;
  name: string;
  configJson: string;
  secretRef: string | null;
  createdAt: string;
}

export type Role = 'fast' | 'strong';

export interface RoleChoice {
  connectionId: number;
  model: string;
}

export interface SpendMonth {
  knownUsd: number;
  calls: number;
  unknownPriceCalls: number;
  inTokens: number;
  outTokens: number;
}

export interface Spend {
  month: SpendMonth;
  capUsd: number | null;
}

export interface AiSettings {
  fast: RoleChoice | null;
  strong: RoleChoice | null;
  spend: Spend;
}

export interface TestAnswer {
  response: {
    text: string;
    model: string;
    inTokens: number;
    outTokens: number;
    reportedCostUsd: number | null;
  };
  costUsd: number | null;
  ms: number;
}
