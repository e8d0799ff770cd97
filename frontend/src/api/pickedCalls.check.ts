/**
 * Compiled by the type check only (nothing imports it): a wrapper over a set of commands holds
 * each call to the keys and value types the host reads for its own command. Every line marked
 * below must stay an error.
 */
import type { HostCall } from './call';
import { cliStep } from './cli';
import { mirrorCommand } from './mirror';
import { sessionRewind, type RewindCommand } from './session';
import { patchSettings, readSettings, saveSettingsChanges } from './settings';
import { invoke } from '../host';

export const picked = async (): Promise<void> => {
  await mirrorCommand('mirror_set_allow_lan', { allowLan: true });
  // @ts-expect-error a misspelt key through a wrapper
  await mirrorCommand('mirror_set_allow_lan', { allowLAN: true });
  // @ts-expect-error a number where the host reads text, through a wrapper
  await cliStep('serve_tcp_probe', { addr: 7 });
  // @ts-expect-error the keys of another command of the same set
  await sessionRewind('session_rewind_drop_last_user', { targetPromptIndex: 1 });
};

// @ts-expect-error a call of the set whose name and keys belong to different commands
export const crossed: HostCall<RewindCommand> = ['session_rewind_drop_last_user', { targetPromptIndex: 1 }];

// The settings record is the host's own: a save holds each key and value to it.
export const savedSettings = async (): Promise<void> => {
  const current = await readSettings();
  await patchSettings({ theme: 'dark', maxAgentTurns: 3, proxyUrl: null });
  await saveSettingsChanges(current, { ...current, theme: 'dark' });
  // @ts-expect-error a misspelt settings key in a save
  await patchSettings({ thmee: 'dark' });
  // @ts-expect-error a number for a text setting
  await patchSettings({ theme: 1 });
  // @ts-expect-error null for a key the record cannot go without
  await patchSettings({ theme: null });
  // @ts-expect-error a misspelt settings key in a form's record
  await saveSettingsChanges(current, { ...current, thmee: 'dark' });
  // @ts-expect-error a misspelt key in the patch the host is sent
  await invoke('settings_patch', { patch: { thmee: 'dark' } });
  // @ts-expect-error a text where the record holds a number, in the patch the host is sent
  await invoke('settings_patch', { patch: { maxAgentTurns: '3' } });
  // @ts-expect-error a read answers the record, whose keys are its own
  void current.defaultModel;
};
