import { describe, expect, it } from 'vitest';
import { choiceOfSetting, langAttribute, localeFromLanguageTag, resolveLocale } from './locale';

describe('localeFromLanguageTag', () => {
  it.each([
    ['zh-HK', 'zh-TW'],
    ['zh-Hant', 'zh-TW'],
    ['zh_Hant_TW', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['zh-CN', 'zh'],
    ['zh-Hans-SG', 'zh'],
    ['pt-PT', 'pt-BR'],
    ['pt', 'pt-BR'],
    ['tl', 'fil'],
    ['fil-PH', 'fil'],
    ['in', 'id'],
    ['id-ID', 'id'],
    ['nl-NL', 'en'],
    ['DE-at', 'de'],
    ['uk-UA', 'uk'],
    ['ta-IN', 'ta'],
    ['inh', 'en'],
    ['', 'en'],
  ])('%s -> %s', (tag, expected) => {
    expect(localeFromLanguageTag(tag)).toBe(expected);
  });
});

describe('resolveLocale', () => {
  it.each([
    [{ preferred: 'ja', osLanguage: 'de-DE', browserLanguage: 'fr-FR' }, 'ja'],
    [{ preferred: 'system', osLanguage: 'zh-Hant-HK', browserLanguage: 'fr-FR' }, 'zh-TW'],
    [{ preferred: 'system', osLanguage: undefined, browserLanguage: 'fr-FR' }, 'fr'],
    [{ preferred: 'klingon', osLanguage: 'de', browserLanguage: 'ko-KR' }, 'ko'],
    [{ preferred: undefined, osLanguage: undefined, browserLanguage: undefined }, 'en'],
    [{ preferred: 'pt-BR', browserLanguage: 'en' }, 'pt-BR'],
    [{ preferred: 'ZH', browserLanguage: 'nl' }, 'en'],
  ])('%o -> %s', (sources, expected) => {
    expect(resolveLocale(sources)).toBe(expected);
  });

  it('writes zh as zh-CN and leaves the other ids as they are', () => {
    expect(langAttribute('zh')).toBe('zh-CN');
    expect(langAttribute('zh-TW')).toBe('zh-TW');
    expect(langAttribute('pt-BR')).toBe('pt-BR');
  });
});

describe('choiceOfSetting', () => {
  it.each([
    ['de', 'de'],
    ['zh-TW', 'zh-TW'],
    ['system', 'system'],
    [' System ', 'system'],
    ['', 'system'],
    [undefined, 'system'],
    [42, 'system'],
    ['zh-CN', 'zh'],
    ['pt_PT', 'pt-BR'],
    ['nl', 'en'],
  ])('%o -> %s', (stored, expected) => {
    expect(choiceOfSetting(stored)).toBe(expected);
  });
});
