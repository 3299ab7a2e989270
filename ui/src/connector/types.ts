/** The connector's status as `mcp_status` and its commands answer it. */
export interface McpStatus {
  mode: 'off' | 'read' | 'ask';
  running: boolean;
  port: number;
  url: string;
  key: string;
  clients: string[];
  claudeCode: string;
  httpConfig: string;
  error: string | null;
}
