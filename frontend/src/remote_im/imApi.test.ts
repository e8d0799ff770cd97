import { describe, expect, it } from 'vitest';
import { fieldLabel, wecomCanReply } from './imApi';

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

describe('WeCom reply route', () => {
  it.each([
    [{}, false],
    [{ bot_id: 'b', bot_secret: 's' }, false],
    [{ webhook: ' https://hook ' }, true],
    [{ webhook: '  ' }, false],
    [{ corp_id: 'c' }, false],
    [{ corp_id: 'c', corp_secret: 'x' }, true],
    [{ corp_id: ' ', corp_secret: 'x' }, false],
  ])('%j can reply: %s', (secrets, can) => {
    expect(wecomCanReply(secrets as Record<string, string>)).toBe(can);
  });
});
