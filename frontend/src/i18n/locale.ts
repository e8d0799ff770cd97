export const CATALOGUE_IDS = [
  'en', 'de', 'es', 'fil', 'fr', 'id', 'it', 'ja', 'ko', 'pt-BR', 'ru', 'ta', 'uk', 'zh', 'zh-TW',
] as const;

export type LocaleId = (typeof CATALOGUE_IDS)[number];

export function isLocaleId(value: unknown): value is LocaleId {
  return typeof value === 'string' && (CATALOGUE_IDS as readonly string[]).includes(value);
}

/** Maps a language tag ("de-AT", "zh_Hant_HK", "tl") to a catalogue id. */
export function localeFromLanguageTag(tag: string | null | undefined): LocaleId {
  const lower = String(tag ?? '').trim().toLowerCase();
  const primary = lower.split(/[-_]/)[0] ?? '';
  if (primary === 'zh') return /hant|tw|hk|mo/.test(lower) ? 'zh-TW' : 'zh';
  if (primary === 'pt') return 'pt-BR';
  if (primary === 'tl') return 'fil';
  if (primary === 'in') return 'id';
  return isLocaleId(primary) ? primary : 'en';
}

export interface LocaleSources {
  /** The stored or host-provided choice: a catalogue id, "system", or nothing. */
  preferred?: unknown;
  /** The host's operating-system language tag. */
  osLanguage?: unknown;
  /** The browser's language tag. */
  browserLanguage?: string | null;
}

export function resolveLocale({ preferred, osLanguage, browserLanguage }: LocaleSources): LocaleId {
  if (isLocaleId(preferred)) return preferred;
  if (preferred === 'system' && typeof osLanguage === 'string' && osLanguage.trim() !== '') {
    return localeFromLanguageTag(osLanguage);
  }
  return localeFromLanguageTag(browserLanguage);
}

/** The document's lang attribute for a catalogue id. */
export function langAttribute(locale: LocaleId): string {
  return locale === 'zh' ? 'zh-CN' : locale;
}

/** What the language setting holds: "system" (follow the operating system) or a catalogue id. */
export type LocaleChoice = 'system' | LocaleId;

/**
 * The choice a stored `locale` setting stands for. Nothing stored, blanks or "system" in any case
 * follow the system; a language tag written by an older version ("zh-CN", "pt_PT") counts as the
 * catalogue it resolves to.
 */
export function choiceOfSetting(value: unknown): LocaleChoice {
  if (isLocaleId(value)) return value;
  const text = typeof value === 'string' ? value.trim() : '';
  if (text === '' || text.toLowerCase() === 'system') return 'system';
  return localeFromLanguageTag(text);
}
