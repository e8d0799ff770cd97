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

/**
 * The text to show for anything thrown or rejected: an error's message, a text as it stands, an
 * object's `message` when it carries one, anything else as readable JSON.
 */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return readableJson(error);
}

/** A value as compact JSON that never fails: cycles cut, big numbers as text. */
export function readableJson(value: unknown): string {
  const seen = new WeakSet<object>();
  const text = JSON.stringify(value, (_key, v: unknown) => {
    if (typeof v === 'bigint') return v.toString();
    if (typeof v === 'object' && v !== null) {
      if (seen.has(v)) return '[circular]';
      seen.add(v);
    }
    return v;
  });
  // undefined, a function or a symbol have no JSON.
  return text ?? String(value);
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
