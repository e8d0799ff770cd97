/**
 * Compiled by the type check only (nothing imports it): a wrapper over a set of commands holds
 * each call to the keys and value types the host reads for its own command. Every line marked
 * below must stay an error.
 */
import type { HostCall } from './call';
import { cliStep } from './cli';
import { mirrorCommand } from './mirror';
import { sessionRewind, type RewindCommand } from './session';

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
