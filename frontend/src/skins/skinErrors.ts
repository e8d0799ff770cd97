/** The refusals of the skin host in the page's words; the host's own text stays as the detail. */
import { errorText } from '../host/errors';
import type { MessageKey } from '../i18n/en';
import type { Translate } from '../i18n/catalogue';


const SKIN_WORDS: Record<string, MessageKey> = {
  invalid_pack: 'skins.error.invalidPack',
  unsupported_schema: 'skins.error.unsupportedSchema',
  hash_mismatch: 'skins.error.hashMismatch',
  too_large: 'skins.error.tooLarge',
  url_blocked: 'skins.error.urlBlocked',
  network: 'skins.error.network',
  download_failed: 'skins.error.network',
  disk_budget: 'skins.error.diskBudget',
  not_found: 'skins.error.notFound',
  preset_limit: 'skins.error.presetLimit',
  busy: 'skins.error.busy',
  ffmpeg_required: 'skins.error.ffmpegRequired',
  official_unconfigured: 'skins.error.officialUnconfigured',
  source_disabled: 'skins.error.sourceDisabled',
};

export interface SkinErrorWords {
  /** What happened, in the page's language. */
  words: string;
  /** The host's text when words were found for it, for a report; null when `words` is that text. */
  detail: string | null;
}

export function skinErrorWords(error: unknown, t: Translate): SkinErrorWords {
  const text = errorText(error);
  // "code: detail", or a bare code where the host has nothing to add
  const code = /^([a-z_]+)(?:: |$)/.exec(text)?.[1];
  const key = code ? SKIN_WORDS[code] : undefined;
  return key ? { words: t(key), detail: text } : { words: text, detail: null };
}
