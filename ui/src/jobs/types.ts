export interface JobOption {
  name: string;
  label: string;
  on: boolean;
}
