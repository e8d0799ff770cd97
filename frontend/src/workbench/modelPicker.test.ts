import { describe, expect, it } from 'vitest';
import { english, translate } from '../i18n/catalogue';
import de from '../i18n/locales/de';
import { effortChoice, effortLabel, pickerModels, type CatalogModel } from './modelPicker';

const effort = (value: string, isDefault = false) => ({ id: value, value, label: value, isDefault });
const big: CatalogModel = { id: 'vorrel-4.6', label: 'Vorrel 4.6', isDefault: true, reasoningEfforts: [effort('low'), effort('high', true)] };
const mini: CatalogModel = { id: 'vorrel-4.6-mini', label: 'Mini', isDefault: false, reasoningEfforts: [] };

describe('the model picker', () => {
  it('offers the catalog, and the chat model too when the catalog lacks it', () => {
    expect(pickerModels({ models: [big, mini] }, 'vorrel-4.6').map((m) => m.id)).toEqual(['vorrel-4.6', 'vorrel-4.6-mini']);
    expect(pickerModels({ models: [big] }, 'custom-x').map((m) => m.id)).toEqual(['vorrel-4.6', 'custom-x']);
    expect(pickerModels(null, null)).toEqual([]);
  });

  it.each([
    ['the stored effort the model has', big, 'low', 'low'],
    ['the default for an effort the model lacks', big, 'xhigh', 'high'],
    ['no effort for a model without efforts', mini, 'low', null],
  ])('shows %s', (_, model, stored, value) => {
    expect(effortChoice(model, stored).value).toBe(value);
  });
});

describe('effortLabel', () => {
  it('names an effort by its id in the page language and keeps the catalog label of an unknown id', () => {
    const hostLabel = { id: 'xhigh', value: 'xhigh', label: 'Extra High Effort' };
    expect(effortLabel(english, hostLabel)).toBe('Extra high effort');
    expect(effortLabel((key) => translate(de, key, undefined, 'de'), hostLabel)).toBe('Sehr hoher Aufwand');
    expect(effortLabel(english, { id: 'turbo', value: 'turbo', label: 'Turbo Mode' })).toBe('Turbo Mode');
    expect(effortLabel(english, { id: 'turbo', value: 'turbo', label: '' })).toBe('turbo');
  });
});
