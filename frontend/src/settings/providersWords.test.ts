import { describe, expect, it } from 'vitest';
import { english, translate } from '../i18n/catalogue';
import fr from '../i18n/locales/fr';
import type { MessageKey } from '../i18n/en';
import russian from '../i18n/locales/ru';
import { checkFailureText, errorKindText, listModelsFailure, pingAnswerText, saveFailureText, type PingAnswer } from './providersWords';

describe('pingAnswerText', () => {
  it.each<[PingAnswer, string]>([
    [{ ok: true, class: 'OK', message: 'Ping OK', status: 200 }, 'The provider is reachable (HTTP 200).'],
    [{ ok: true, class: 'OK', message: 'CLI auth.json present (cached_token). Use Doctor + real chat to verify.' }, 'The agent CLI has a stored sign-in (not checked over the network).'],
    [{ ok: true, class: 'OK', message: 'Official API key stored (not verified over network without base_url).' }, 'An official API key is stored (not checked over the network).'],
    [{ ok: false, class: 'AUTH_FAILED', message: 'Provider rejected credentials (401/403)', status: 403 }, 'The provider refused the key (HTTP 403).'],
    [{ ok: false, class: 'AUTH_FAILED', message: 'No provider configured. Use Onboarding: official key, relay, or import.' }, 'No provider is set up: add an official key or a relay, or import one.'],
    [{ ok: false, class: 'NETWORK_PROVIDER', message: 'Provider server error', status: 502 }, 'The provider’s server failed (HTTP 502).'],
    [{ ok: false, class: 'NETWORK_PROVIDER', message: 'HTTP 404', status: 404 }, 'The provider answered HTTP 404.'],
    [{ ok: false, class: 'NETWORK_PROVIDER', message: 'connection refused' }, 'The provider cannot be reached: connection refused'],
  ])('%j', (answer, text) => {
    expect(pingAnswerText(english, answer)).toBe(text);
  });
});

describe('errorKindText', () => {
  it('names the failure classes, in the page language, and reads an unknown one as a failure', () => {
    expect(errorKindText(english, 'model_not_found')).toBe('Model not found');
    expect(errorKindText(english, 'other')).toBe('Failed');
    expect(errorKindText(english, null)).toBe('Failed');
    expect(errorKindText((key, params) => translate(fr, key, params, 'fr'), 'auth')).toBe('Clé refusée');
  });
});

describe('a failed model listing', () => {
  const refusal = JSON.stringify({ error: { message: 'Incorrect API key provided', type: 'invalid_request_error', code: 'invalid_api_key', param: null } }, null, 4);
  it.each<[string, string]>([
    // The host passes on the start of the answer only: a JSON object cut short still gives its message.
    [`models HTTP 401: ${refusal.slice(0, 90)}`, 'Key refused · 401 · Incorrect API key provided'],
    ['models HTTP 403: {"error": "no"}', 'Key refused · 403 · no'],
    ['models HTTP 429: {"message": "slow down"}', 'Rate limited · 429 · slow down'],
    ['models HTTP 404: ', 'Model not found · 404 · HTTP 404'],
    ['models HTTP 502: <html>\n<head><title>502 Bad Gateway</title></head>\n<body><center><h1>502 Bad Gateway</h1></center><hr><cen', 'Server error · 502 · 502 Bad Gateway 502 Bad Gateway'],
    ['models HTTP 500: <html><body></body></html>', 'Server error · 500 · HTTP 500'],
    ['models HTTP 400: bad  request\n', 'Failed · 400 · bad request'],
    ['request failed: Failed to connect to 127.0.0.1 port 9: Couldn\'t connect to server', 'Network error · no answer · Failed to connect to 127.0.0.1 port 9: Couldn\'t connect to server'],
    ['request failed: operation timed out', 'Timed out · no answer · operation timed out'],
  ])('%s', (hostText, shown) => {
    const failure = listModelsFailure(hostText);
    expect(failure && checkFailureText(english, failure)).toBe(shown);
  });

  it('reads as the connection test does, without the time the test measured', () => {
    const failure = listModelsFailure('models HTTP 401: {"error": {"message": "bad key"}}');
    expect(failure).toEqual({ errorKind: 'auth', status: 401, error: 'bad key' });
    expect(checkFailureText(english, { ...failure!, latencyMs: 12 })).toBe('Key refused · 401 · bad key · 12 ms');
  });

  it('leaves the failures that are not the endpoint\'s to the host\'s words', () => {
    expect(listModelsFailure('api_key is required to list models')).toBeNull();
    expect(listModelsFailure('base_url must start with http:// or https://')).toBeNull();
  });
});

describe('saveFailureText', () => {
  const ru = (key: MessageKey, params?: Record<string, string | number>) => translate(russian, key, params);
  it.each([
    ['provider id must start with a letter or digit', 'ID должен начинаться с латинской буквы или цифры (a–z, 0–9); остальные символы заменяются дефисами.'],
    ['provider id `team` already exists', 'Провайдер с ID team уже есть: выберите другой ID.'],
    ['base_url must start with http:// or https://', 'Базовый URL должен начинаться с http:// или https://.'],
    ['disk full', 'disk full'],
  ])('%s', (host, shown) => {
    expect(saveFailureText(ru, host)).toBe(shown);
  });
});
