import type { Translate } from '../i18n/catalogue';

/** A failed host call: the text is the host's error text, the code a structured code when one came. */
export class HostError extends Error {
  readonly code: string | undefined;

  constructor(message: string, code?: string) {
    super(message);
    this.name = 'HostError';
    this.code = code;
  }
}

/** The text to show for a failed call, whatever was thrown. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

/** Whether a call failed only because the host has no command of that name (yet). */
export function isMissingCommand(error: unknown, command: string): boolean {
  return errorText(error) === `Command ${command} not found`;
}

/**
 * `errorText` for the reader: a command this page may not call (the mirror's, on a phone) said in
 * the page's words instead of the host's code.
 */
export function errorWords(t: Translate, error: unknown): string {
  return error instanceof HostError && error.code === 'UNSUPPORTED' ? t('notice.unsupportedHere') : errorText(error);
}
