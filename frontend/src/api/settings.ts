/** The host's settings commands. */
import { invoke, type InvokeArgs } from '../host';

export function secretsGetMasked<T = unknown>(args?: InvokeArgs<'secrets_get_masked'>): Promise<T> {
  return invoke<T>('secrets_get_masked', args);
}

export function secretsSet<T = unknown>(args: InvokeArgs<'secrets_set'>): Promise<T> {
  return invoke<T>('secrets_set', args);
}

export function settingsRememberLastSession<T = unknown>(args: InvokeArgs<'settings_remember_last_session'>): Promise<T> {
  return invoke<T>('settings_remember_last_session', args);
}

/** The stored settings as the host answers them (null before any were stored). */
export function readSettings<T = Record<string, unknown> | null>(): Promise<T> {
  return invoke<T>('settings_get');
}

export function writeSettings(settings: Record<string, unknown>): Promise<unknown> {
  return invoke('settings_set', { settings });
}
