/**
 * Compiled by the type check only (nothing imports it): each locale file is held to the keys of
 * English and the plural forms of its language. Every line marked below must stay an error.
 */
import type de from './locales/de';
import type ja from './locales/ja';
import type ru from './locales/ru';

type German = typeof de;

export const unknownKey = (c: German): German => ({
  ...c,
  // @ts-expect-error a key English does not have
  'sidebar.noSuchKey': 'Gibt es nicht',
});

// @ts-expect-error a catalogue lacking keys of English
export const missingKeys: German = { 'setup.title': 'Willkommen bei Vorrel' };

export const foreignForm = (c: typeof ja): typeof ja => ({
  ...c,
  // @ts-expect-error Japanese has no "one" form
  'tasks.batch.run_one': '{count} 件で実行',
});

const without = <T extends object, K extends keyof T>(c: T, keys: K[]): Omit<T, K> =>
  Object.fromEntries(Object.entries(c).filter(([k]) => !keys.includes(k as K))) as Omit<T, K>;

// @ts-expect-error Russian needs its "few" and "many" forms too
export const lackingForms = (c: typeof ru): typeof ru => without(c, ['tasks.batch.run_few', 'tasks.batch.run_many']);
