import { describe, expect, it } from 'vitest';
import { HostError } from '../host/errors';
import { english, translate, type Translate } from '../i18n/catalogue';
import ptBR from '../i18n/locales/pt-BR';
import { dictationFailure } from './voiceWords';

// The dictation test of Settings › Voice on the vendor's engine: the host's sentences are English.
describe('dictationFailure', () => {
  const pt: Translate = (key, params) => translate(ptBR, key, params, 'pt-BR');
  const noCredential = 'No Zentari credentials found. Sign in with Vorrel CLI (`vorrel login`) or add an official API key in Settings.';

  it('says that no service is set up in the page’s words', () => {
    expect(dictationFailure(pt, new HostError(noCredential))).toBe(pt('voice.reason.notSetUp'));
    expect(dictationFailure(english, new HostError(noCredential))).toBe(english('voice.reason.notSetUp'));
  });

  it('keeps the host’s sentence for the service’s own answer', () => {
    const answer = 'STT HTTP 401 Unauthorized: {"error":"bad key"}';
    expect(dictationFailure(pt, new HostError(answer))).toBe(answer);
  });
});
