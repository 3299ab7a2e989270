/** The answer of phone_status. */
export interface PhoneStatus {
  telegram: TelegramStatus;
  ntfy: NtfyStatus;
}

export interface TelegramStatus {
  configured: boolean;
  botName: string | null;
  paired: boolean;
  pairingCode: string | null;
  lastError: string | null;
}

export interface NtfyStatus {
  configured: boolean;
  server: string | null;
  /** Null while set up when the topic cannot be read now; `error` says why. */
  topic: string | null;
  error: string | null;
}

/**
 * Runs one phone command: clears the section's error line, shows a failure
 * there, and reads the status again either way. Resolves to whether the
 * command succeeded.
 */
export type PhoneAction = (command: string, args?: Record<string, unknown>) => Promise<boolean>;
