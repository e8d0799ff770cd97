/** The host's settings commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';
import type { AppSettings, AppSettingsPatch } from '../host/contract';

export type { AppSettings, AppSettingsPatch };

export function secretsGetMasked(args?: InvokeArgs<'secrets_get_masked'>): Promise<InvokeResult<'secrets_get_masked'>> {
  return invoke('secrets_get_masked', args);
}

export function secretsSet(args: InvokeArgs<'secrets_set'>): Promise<InvokeResult<'secrets_set'>> {
  return invoke('secrets_set', args);
}

export function settingsRememberLastSession(args: InvokeArgs<'settings_remember_last_session'>): Promise<InvokeResult<'settings_remember_last_session'>> {
  return invoke('settings_remember_last_session', args);
}

/**
 * A record as a caller builds it for a save: the record as read with some keys changed. A key it
 * leaves out, or sets to null where the host takes null, goes back to its default (see
 * `settingsChanges`); each value is typed as the host reads it.
 */
export type SettingsDraft = AppSettingsPatch;

/**
 * The record as a read answered it, one JSON text per key. A record this module hands out carries
 * it under this key, and so does every copy spread from it (`{ ...read, theme }`), so that a save
 * knows what its caller started from. It is not a JSON member: the host never sees it.
 */
const AS_READ = Symbol('settings as read');
type AsRead = Readonly<Record<string, string>>;

function texts(record: SettingsDraft): AsRead {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(record)) if (value !== undefined) out[key] = JSON.stringify(value);
  return Object.freeze(out);
}

function marked<T extends SettingsDraft | null>(record: T): T {
  if (record && typeof record === 'object' && !Array.isArray(record)) {
    Object.defineProperty(record, AS_READ, { value: texts(record), enumerable: true, configurable: true, writable: true });
  }
  return record;
}

/**
 * The keys of `next` that differ from the record as read, with their new values. A key the caller
 * left out (or set to undefined) goes as null: the host then puts that key's default back, as it
 * does for a key missing from a whole record.
 */
export function settingsChanges(asRead: AsRead, next: SettingsDraft): AppSettingsPatch {
  const patch: Record<string, unknown> = {};
  const values = new Map<string, unknown>(Object.entries(next));
  for (const key of new Set([...Object.keys(asRead), ...values.keys()])) {
    const value = values.get(key);
    const text = value === undefined ? undefined : JSON.stringify(value);
    if (text !== asRead[key]) patch[key] = value === undefined ? null : value;
  }
  // The keys and values are the draft's own, each typed by the record; a key left out goes as
  // null, which the host refuses for the few keys the record cannot go without.
  return patch as AppSettingsPatch;
}

/** The stored settings as the host answers them, unmarked (null before any were stored). */
export function settingsGet(): Promise<InvokeResult<'settings_get'>> {
  return invoke('settings_get');
}

/** The stored settings as the host answers them (null before any were stored). */
export async function readSettings(): Promise<AppSettings | null> {
  return marked(await settingsGet());
}

/**
 * Saves a record built from one that `readSettings` answered: only the keys the caller changed go
 * to the host, which applies them to the record as stored, so that a change another pane saved
 * meanwhile stands. A record of unknown origin is compared with the stored one. Answers the
 * record as stored.
 */
export async function writeSettings(settings: SettingsDraft): Promise<AppSettings> {
  const asRead = (settings as { [AS_READ]?: AsRead })[AS_READ] ?? texts((await settingsGet()) ?? {});
  return marked(await invoke('settings_patch', { patch: settingsChanges(asRead, settings) }));
}
