/** The refusals of a chat's move to another project, in the page's words. */
import { errorText } from '../host/errors';
import type { MessageKey } from '../i18n/en';
import type { Translate } from '../i18n/catalogue';


const MOVE_WORDS: Record<string, MessageKey> = {
  session_move_untrusted: 'sessionMove.untrusted',
  session_move_not_found: 'sessionMove.notFound',
  session_move_path_missing: 'sessionMove.pathMissing',
  session_move_busy: 'sessionMove.busy',
};

/** The error to report for a failed move: a known refusal in words, anything else as it came. */
export function moveError(error: unknown, t: Translate): unknown {
  const text = errorText(error);
  const code = /^(session_move_[a-z_]+)/.exec(text)?.[1];
  const key = code ? MOVE_WORDS[code] : undefined;
  return key ? new Error(t(key)) : error;
}
