/** What `data_status` answers, as far as the section reads it. */
export interface DataStatus {
  dbPath: string;
  schemaVersion: number;
  connections: number;
  keychain: { ok: boolean; message: string | null };
  startupError: string | null;
}

/** What `delete_everything` answers: the keychain entries that stayed, with why. */
export interface DeleteResult {
  keychainLeft: string[];
}
