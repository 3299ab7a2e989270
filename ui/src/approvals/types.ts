/** A change an assistant asks to make, waiting for the owner's Allow. */
export interface McpAsk {
  id: number;
  client: string;
  tool: string;
  summary: string;
  at: string;
}

/** One pair of approvals_approve_many: the id and null, or the id and why it failed. */
export type BulkResult = [number, string | null];
