import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { readSettings } from '../api/settings';
import { hasHost } from '../host';
import en, { type Catalogue, type MessageKey } from './en';
import { loadCatalogue, translate, type Params, type PluralKey } from './catalogue';
import { formatsFor, type Formats } from './formats';
import { choiceOfSetting, langAttribute, resolveLocale, type LocaleChoice, type LocaleId } from './locale';

interface I18nValue {
  locale: LocaleId;
  catalogue: Catalogue;
}

interface I18nState extends I18nValue {
  chooseLocale: (choice: LocaleChoice) => Promise<LocaleId>;
}

const I18nContext = createContext<I18nState>({
  locale: 'en',
  catalogue: en,
  chooseLocale: () => Promise.resolve('en'),
});

/**
 * Gives the page its catalogue. `locale` and `catalogue` are the ones the page started with; a
 * later `chooseLocale` loads another catalogue and re-renders the page in it at once.
 */
export function I18nProvider({ locale, catalogue, children }: I18nValue & { children: ReactNode }) {
  const [current, setCurrent] = useState<I18nValue>({ locale, catalogue });
  // Only the last choice lands, however the loads of earlier ones finish.
  const latest = useRef(0);
  const chooseLocale = useCallback(async (choice: LocaleChoice) => {
    const ticket = ++latest.current;
    const next = resolveLocale({
      preferred: choice,
      osLanguage: window.__VORREL_BOOT_OS_LANG__,
      browserLanguage: navigator.language,
    });
    const loaded = await loadCatalogue(next);
    if (ticket === latest.current) {
      setCurrent((prev) => (prev.locale === next && prev.catalogue === loaded ? prev : { locale: next, catalogue: loaded }));
    }
    return next;
  }, []);
  // The document's language changes once the page shows the catalogue, never before its text.
  useEffect(() => {
    document.documentElement.setAttribute('lang', langAttribute(current.locale));
  }, [current.locale]);
  // The window's boot value is fixed when the host opens it, so a reload after a change of the
  // setting starts in the old language: the stored setting has the last word.
  useEffect(() => {
    if (!hasHost()) return;
    const ticket = latest.current;
    readSettings().then(
      (settings) => {
        const stored = settings?.locale;
        if (ticket !== latest.current || typeof stored !== 'string' || stored.trim() === '') return;
        void chooseLocale(choiceOfSetting(stored));
      },
      // Without the record the boot value stands; the settings page reports a failing host.
      () => {},
    );
  }, [chooseLocale]);
  const value = useMemo(() => ({ ...current, chooseLocale }), [current, chooseLocale]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useT(): (key: MessageKey | PluralKey, params?: Params) => string {
  const { catalogue, locale } = useContext(I18nContext);
  return useCallback((key: MessageKey | PluralKey, params?: Params) => translate(catalogue, key, params, locale), [catalogue, locale]);
}

/** The catalogue id the page shows and the way to switch it. */
export function useLocale(): { locale: LocaleId; chooseLocale: (choice: LocaleChoice) => Promise<LocaleId> } {
  const { locale, chooseLocale } = useContext(I18nContext);
  return { locale, chooseLocale };
}

/** Dates, times and numbers in the page's language (the browser's may be another). */
export function useFormats(): Formats {
  const { locale } = useContext(I18nContext);
  return useMemo(() => formatsFor(locale), [locale]);
}
