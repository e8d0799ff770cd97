import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
import { turnReasonKey } from './turnReasons';

describe('turnReasonKey', () => {
  it.each([
    ['user_stop', 'Stopped'],
    ['host_exit', 'The reply stopped: the app was closed before it was complete.'],
    ['stall', 'The reply stopped: the agent sent nothing for too long.'],
    ['session_data_mode', 'The reply stopped: the place where chats are kept was changed.'],
  ])('%s', (reason, text) => {
    const key = turnReasonKey(reason);
    expect(key && english(key)).toBe(text);
  });

  it('knows every reason the host closes a turn with, and no inherited name', () => {
    for (const reason of ['user_stop', 'cancelled', 'permission_denied', 'error', 'stall', 'agent_exit', 'provider_route', 'host_exit', 'cli_upgrade', 'app_update', 'account_auth', 'session_data_mode', 'max_tokens', 'max_turn_requests', 'refusal'])
      expect(turnReasonKey(reason), reason).not.toBeNull();
    expect(turnReasonKey('toString')).toBeNull();
    expect(turnReasonKey('remote_restart')).toBeNull();
  });
});
