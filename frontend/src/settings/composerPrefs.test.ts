import { describe, expect, it } from 'vitest';
import { draftCounts, draftStatsText, readComposerPrefs, sendsMessage } from './composerPrefs';
import ru from '../i18n/locales/ru';
import { translate } from '../i18n/catalogue';
import en from '../i18n/en';

const key = (over: Partial<{ key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; isComposing: boolean }>) => ({
  key: 'Enter', shiftKey: false, ctrlKey: false, metaKey: false, isComposing: false, ...over,
});

describe('the composer send key', () => {
  it.each([
    ['enter', key({}), true],
    ['enter', key({ shiftKey: true }), false],
    ['enter', key({ isComposing: true }), false],
    ['enter', key({ key: 'a' }), false],
    ['mod_enter', key({}), false],
    ['mod_enter', key({ ctrlKey: true }), true],
    ['mod_enter', key({ metaKey: true }), true],
    ['mod_enter', key({ ctrlKey: true, isComposing: true }), false],
  ] as const)('%s with %o sends: %s', (sendKey, e, sends) => {
    expect(sendsMessage(e, sendKey)).toBe(sends);
  });
});

describe('the stored composer preferences', () => {
  const store = (values: Record<string, string>) => ({ getItem: (k: string) => values[k] ?? null });
  it.each([
    [{}, { sendKey: 'enter', spellcheck: true, draftStats: false, minRows: 3 }],
    [
      { 'vorrel.composerSendKey': 'mod_enter', 'vorrel.composerSpellcheck': '0', 'vorrel.composerDraftStats': '1', 'vorrel.composerMinRows': '6' },
      { sendKey: 'mod_enter', spellcheck: false, draftStats: true, minRows: 6 },
    ],
    [{ 'vorrel.composerSendKey': 'shift', 'vorrel.composerMinRows': '99' }, { sendKey: 'enter', spellcheck: true, draftStats: false, minRows: 20 }],
    [{ 'vorrel.composerMinRows': 'abc' }, { sendKey: 'enter', spellcheck: true, draftStats: false, minRows: 3 }],
  ])('%o', (values, expected) => {
    expect(readComposerPrefs(store(values))).toEqual(expected);
  });

  it('counts the characters and words of a draft, an emoji as one character', () => {
    expect([draftCounts(''), draftCounts('  fix the 🐛  now ')]).toEqual([{ chars: 0, words: 0 }, { chars: 17, words: 4 }]);
  });

  it.each([
    ['en', 'one word', 'x', '1 character · 1 word'],
    ['en', 'none', '', '0 characters · 0 words'],
    ['en', 'several', 'ab cd', '5 characters · 2 words'],
    ['ru', 'few', 'ab', '2 символа · 1 слово'],
    ['ru', 'many', 'abcde fg', '8 символов · 2 слова'],
  ])('words the counts in %s (%s)', (locale, _case, draft, expected) => {
    const catalogue = locale === 'ru' ? ru : en;
    expect(draftStatsText((key, params) => translate(catalogue, key, params, locale), draftCounts(draft))).toBe(expected);
  });
});
