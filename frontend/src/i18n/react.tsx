import { createContext, useCallback, useContext, type ReactNode } from 'react';
import en, { type Catalogue, type MessageKey } from './en';
import { translate, type Params } from './catalogue';
import type { LocaleId } from './locale';

interface I18nValue {
  locale: LocaleId;
  catalogue: Catalogue;
}

const I18nContext = createContext<I18nValue>({ locale: 'en', catalogue: en });

export function I18nProvider({ locale, catalogue, children }: I18nValue & { children: ReactNode }) {
  return <I18nContext.Provider value={{ locale, catalogue }}>{children}</I18nContext.Provider>;
}

export function useT(): (key: MessageKey, params?: Params) => string {
  const { catalogue } = useContext(I18nContext);
  return useCallback((key: MessageKey, params?: Params) => translate(catalogue, key, params), [catalogue]);
}
