import { describe, expect, it } from 'vitest';
import { fieldLabel } from './imApi';

describe('chat platform field labels', () => {
  it.each([
    ['token', 'Token'],
    ['corp_id', 'Corp ID'],
    ['base_url', 'Base URL'],
    ['app_token', 'App token'],
    ['ws_url', 'WS URL'],
    ['encoding_aes_key', 'Encoding AES key'],
    ['allow_external', 'Allow external'],
    ['homeserver', 'Homeserver'],
  ])('labels %s as %s', (key, label) => {
    expect(fieldLabel(key)).toBe(label);
  });
});
