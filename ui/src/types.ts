export interface CoreInfo {
  version: string;
  dataDir: string;
}

export interface UpdateInfo {
  version: string;
  current: string;
  url: string;
}
