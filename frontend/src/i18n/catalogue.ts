import en, { type Catalogue, type MessageKey } from './en';
import type { LocaleId } from './locale';

export type Params = Record<string, string | number>;
/** What `useT` gives: a key's text in the reader's language, its parameters filled in. */
export type Translate = (key: MessageKey, params?: Params) => string;

/** A key whose text depends on a number: en.ts holds `<key>_one`, `<key>_other` and so on. */
export type PluralKey = MessageKey extends infer K ? (K extends `${infer Base}_other` ? Base : never) : never;

type PluralForm = 'zero' | 'one' | 'two' | 'few' | 'many' | 'other';
const pluralRules = new Map<string, Intl.PluralRules>();

function pluralRule(locale: string): Intl.PluralRules {
  let rule = pluralRules.get(locale);
  if (!rule) {
    rule = new Intl.PluralRules(locale);
    pluralRules.set(locale, rule);
  }
  return rule;
}

/** The plural form the language uses for `count` ("one", "few", "other", ...). */
export function pluralForm(locale: string, count: number): PluralForm {
  return pluralRule(locale).select(count) as PluralForm;
}

/** Replaces named placeholders ("{version}"); a placeholder without a value stays as written. */
export function format(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

/**
 * The text of `key` in the catalogue, English when the catalogue lacks it. A plural key picks the
 * form of the language for `params.count` (or `params.n`; `_few` in Russian, only `_other` in Japanese), then the
 * catalogue's `_other`, then English's form.
 */
export function translate(catalogue: Catalogue, key: MessageKey | PluralKey, params?: Params, locale: string = 'en'): string {
  const english = en as Partial<Record<string, string>>;
  if (english[key] === undefined && english[`${key}_other`] !== undefined) {
    const count = Number(params?.count ?? params?.n ?? 0);
    const form = pluralForm(locale, count);
    const text = catalogue[`${key}_${form}`] ?? catalogue[`${key}_other`] ?? english[`${key}_${pluralForm('en', count)}`] ?? english[`${key}_other`];
    return format(text ?? key, params);
  }
  return format(catalogue[key] ?? english[key] ?? key, params);
}

/** English text, for messages that must not depend on the chosen locale (error texts). */
export function english(key: MessageKey | PluralKey, params?: Params): string {
  return translate(en, key, params);
}

type Loader = () => Promise<{ default: Catalogue }>;

const loaders: Record<Exclude<LocaleId, 'en'>, Loader> = {
  de: () => import('./locales/de'),
  es: () => import('./locales/es'),
  fil: () => import('./locales/fil'),
  fr: () => import('./locales/fr'),
  id: () => import('./locales/id'),
  it: () => import('./locales/it'),
  ja: () => import('./locales/ja'),
  ko: () => import('./locales/ko'),
  'pt-BR': () => import('./locales/pt-BR'),
  ru: () => import('./locales/ru'),
  ta: () => import('./locales/ta'),
  uk: () => import('./locales/uk'),
  zh: () => import('./locales/zh'),
  'zh-TW': () => import('./locales/zh-TW'),
};

export function createCatalogueStore(load: (id: Exclude<LocaleId, 'en'>) => Promise<{ default: Catalogue }>) {
  const cache = new Map<LocaleId, Promise<Catalogue>>();
  return function loadCatalogue(id: LocaleId): Promise<Catalogue> {
    if (id === 'en') return Promise.resolve(en);
    const cached = cache.get(id);
    if (cached) return cached;
    const pending = load(id).then(
      (module) => module.default,
      (error: unknown) => {
        // A chunk that fails to load leaves the page in English; a later call tries again.
        cache.delete(id);
        console.warn(`catalogue ${id} failed to load`, error);
        return en as Catalogue;
      },
    );
    cache.set(id, pending);
    return pending;
  };
}

export const loadCatalogue = createCatalogueStore((id) => loaders[id]());
