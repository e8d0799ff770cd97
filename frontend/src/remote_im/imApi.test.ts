import { describe, expect, it } from 'vitest';
import { CREDENTIAL_KEYS, fieldLabel, isSecretCredential, OPTION_FIELDS, wecomCanReply } from './imApi';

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

describe('chat platform credentials typed unseen', () => {
  // every key a bot's form asks for: what proves the bot is typed unseen, where and who it is in the clear
  const keys = new Set([
    ...Object.values(CREDENTIAL_KEYS).flat(),
    ...Object.values(OPTION_FIELDS)
      .flat()
      .filter((f) => f.where === 'secrets')
      .map((f) => f.key),
  ]);
  const SHOWN = ['homeserver', 'user_id', 'ws_url', 'http_url', 'base_url', 'webhook', 'app_id', 'client_id', 'bot_id', 'agent_id', 'corp_id', 'route_tag'];
  it.each([...keys].sort())('%s', (key) => {
    expect(isSecretCredential(key)).toBe(!SHOWN.includes(key));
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
