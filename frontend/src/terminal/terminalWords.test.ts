import { describe, expect, it } from 'vitest';
import { HostError } from '../host/errors';
import { english, translate, type Translate } from '../i18n/catalogue';
import ptBR from '../i18n/locales/pt-BR';
import { terminalFailure } from './terminalWords';

// What a tab says when its terminal could not start: the host's sentences are its own English.
describe('terminalFailure', () => {
  const pt: Translate = (key, params) => translate(ptBR, key, params, 'pt-BR');
  it.each([
    ['an SSH host name with a space', 'invalid SSH host alias', 'meu servidor', 'terminal.error.badAlias'],
    ['no ssh program', 'OpenSSH client (ssh) was not found on this machine', 'dev', 'terminal.error.noSsh'],
  ] as const)('%s is said in the page’s words', (_name, hostText, alias, key) => {
    const said = terminalFailure(pt, new HostError(hostText), alias);
    expect(said).toBe(pt(key, { alias }));
    expect(said).not.toContain(hostText);
  });

  it('names the refused host', () => {
    expect(terminalFailure(pt, new HostError('invalid SSH host alias'), 'meu servidor')).toContain('“meu servidor”');
  });

  it('keeps the detail of any other failure after its own sentence', () => {
    const said = terminalFailure(pt, new HostError('openpty: No such device'), null);
    expect(said).toBe(pt('terminal.error.failed', { error: 'openpty: No such device' }));
    expect(said).not.toBe(english('terminal.error.failed', { error: 'openpty: No such device' }));
  });
});
