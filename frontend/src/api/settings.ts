/** The host's settings commands. */
import { hasHost, invoke, type InvokeArgs, type InvokeResult } from '../host';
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
 * What a form over several settings hands to a save: the record it read with some keys changed,
 * or only the keys it changed. A key set to null (where the host takes null) goes back to its
 * default; a key left out stays as stored (see `settingsChanges`). Each value is typed as the
 * host reads it.
 */
export type SettingsDraft = AppSettingsPatch;

/** The stored settings as the host answers them (null before any were stored). */
export function settingsGet(): Promise<InvokeResult<'settings_get'>> {
  return invoke('settings_get');
}

/** The stored settings: empty before any were stored, and on a page that no host serves. */
export async function readSettings(): Promise<Partial<AppSettings>> {
  if (!hasHost()) return {};
  return (await settingsGet()) ?? {};
}

/**
 * Saves the keys of `patch`, and only those: the host applies them to the record as stored, so
 * that a change another pane saved meanwhile stands. A key set to null goes back to its default.
 * Answers the record as stored.
 */
export function patchSettings(patch: AppSettingsPatch): Promise<AppSettings> {
  return invoke('settings_patch', { patch });
}

/**
 * The keys of `next` that differ from `before`, with their new values; a key `next` leaves out is
 * no change, so that a partial draft sends only its own keys. A key set to null or undefined goes
 * as null: the host then puts that key's default back.
 */
export function settingsChanges(before: SettingsDraft, next: SettingsDraft): AppSettingsPatch {
  const was = new Map<string, unknown>(Object.entries(before));
  const patch: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(next)) {
    if (textOf(value) !== textOf(was.get(key))) patch[key] = value === undefined ? null : value;
  }
  // The keys and values are the draft's own, each typed by the record.
  return patch as AppSettingsPatch;
}

function textOf(value: unknown): string | undefined {
  return value === undefined ? undefined : JSON.stringify(value);
}

/**
 * Saves what a form changed in the record it read: only the keys of `next` that differ from
 * `before` go to the host (see `patchSettings`). Answers the record as stored.
 */
export function saveSettingsChanges(before: SettingsDraft, next: SettingsDraft): Promise<AppSettings> {
  return patchSettings(settingsChanges(before, next));
}
