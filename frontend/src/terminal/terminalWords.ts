/** Why a terminal tab could not start, in the page's words. */
import { errorText } from '../host/errors';
import type { Translate } from '../i18n/catalogue';

/**
 * The host's refusal of an SSH host name and a missing ssh program are said in full; any other
 * failure (a system call's own words) keeps the host's detail after the page's sentence.
 */
export function terminalFailure(t: Translate, error: unknown, sshAlias: string | null): string {
  const text = errorText(error);
  if (text === 'invalid SSH host alias') return t('terminal.error.badAlias', { alias: sshAlias ?? '' });
  if (text === 'OpenSSH client (ssh) was not found on this machine') return t('terminal.error.noSsh');
  return t('terminal.error.failed', { error: text });
}
