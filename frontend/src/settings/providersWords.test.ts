import { describe, expect, it } from 'vitest';
import { english, translate } from '../i18n/catalogue';
import fr from '../i18n/locales/fr';
import { errorKindText, pingAnswerText, type PingAnswer } from './providersWords';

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
