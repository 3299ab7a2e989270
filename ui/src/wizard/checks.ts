// The step checks: whether the owner has done what the AI, Mail and Phone
// steps ask, read from the same commands the embedded sections change.
import { invoke } from '../bridge';
import type { CheckField } from './steps';

/** The part of ai_settings' answer the AI step looks at. */
interface RoleChoices {
  fast: unknown;
  strong: unknown;
}

/** The part of phone_status' answer the Phone step looks at. */
interface PhoneFlags {
  telegram: { paired: boolean };
  ntfy: { configured: boolean };
}

/** An AI is chosen once either role points at a connection. */
export const aiChosen = (s: RoleChoices | null): boolean => s != null && (s.fast != null || s.strong != null);

export const mailboxPresent = (list: unknown[] | null): boolean => Array.isArray(list) && list.length > 0;

/** A saved bot that is not paired yet does not count: nothing reaches the phone through it. */
export const phoneSetUp = (s: PhoneFlags | null): boolean =>
  s?.telegram?.paired === true || s?.ntfy?.configured === true;

const reads: Record<CheckField, () => Promise<boolean>> = {
  ai: () => invoke<RoleChoices | null>('ai_settings').then(aiChosen),
  mail: () => invoke<unknown[] | null>('mail_list').then(mailboxPresent),
  phone: () => invoke<PhoneFlags | null>('phone_status').then(phoneSetUp),
};

/** Runs one check; a command that fails counts as not passing, and shows nothing. */
export function runCheck(field: CheckField): Promise<boolean> {
  return reads[field]().catch(() => false);
}
