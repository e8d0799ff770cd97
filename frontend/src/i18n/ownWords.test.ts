import { describe, expect, it } from 'vitest';
import { loadCatalogue } from './catalogue';
import en, { type MessageKey } from './en';
import { CATALOGUE_IDS } from './locale';
import { SAME_AS_ENGLISH, SAME_IN_EVERY_LANGUAGE } from './sameAsEnglish';

describe('texts every catalogue says in its own words', () => {
  const locales = CATALOGUE_IDS.filter((id) => id !== 'en');

  // A catalogue that holds English's text for a key shows the reader an English phrase in the
  // middle of their own language, unless the language says it so (sameAsEnglish.ts).
  it.each(locales)('%s holds no text of English but the names and words listed as its own', async (locale) => {
    const catalogue = await loadCatalogue(locale);
    const same = new Set<MessageKey>([...SAME_IN_EVERY_LANGUAGE, ...SAME_AS_ENGLISH[locale]]);
    const english = (Object.keys(en) as MessageKey[]).filter((key) => catalogue[key] === en[key] && !same.has(key));
    expect(english).toEqual([]);
  });

  it.each(locales)('%s: a text listed as said as in English is so (a translated one leaves the list)', async (locale) => {
    const catalogue = await loadCatalogue(locale);
    expect(SAME_AS_ENGLISH[locale].filter((key) => catalogue[key] !== en[key])).toEqual([]);
  });

  it('the form names servers of every kind, not only stdio ones', async () => {
    for (const locale of locales) {
      const title = (await loadCatalogue(locale))['mcp.add.title'];
      expect(title, locale).not.toMatch(/stdio/);
    }
  });
});
