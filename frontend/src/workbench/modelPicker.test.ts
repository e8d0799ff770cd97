import { describe, expect, it } from 'vitest';
import { english, translate } from '../i18n/catalogue';
import de from '../i18n/locales/de';
import { activeProviderModel, effortChoice, effortLabel, pickerModels, type PickerModel, type ProviderRoute } from './modelPicker';

const effort = (value: string, isDefault = false) => ({ id: value, value, label: value, isDefault });
const big: PickerModel = { id: 'vorrel-4.6', label: 'Vorrel 4.6', isDefault: true, reasoningEfforts: [effort('low'), effort('high', true)] };
const mini: PickerModel = { id: 'vorrel-4.6-mini', label: 'Mini', isDefault: false, reasoningEfforts: [] };

describe('the model picker', () => {
  it('offers the catalog, and the chat model too when the catalog lacks it', () => {
    expect(pickerModels({ models: [big, mini] }, 'vorrel-4.6').map((m) => m.id)).toEqual(['vorrel-4.6', 'vorrel-4.6-mini']);
    expect(pickerModels({ models: [big] }, 'custom-x').map((m) => m.id)).toEqual(['vorrel-4.6', 'custom-x']);
    expect(pickerModels(null, null)).toEqual([]);
  });

  const route = (activeSource: ProviderRoute['activeSource'], activeProviderId: string | null): ProviderRoute => ({
    activeSource,
    activeProviderId,
    providers: [
      { id: 'other', name: 'Other', model: 'o-1' },
      { id: 'myprov', name: 'myprov', model: ' gpt-x ', efforts: [{ id: 'high', name: 'High', isDefault: true }] },
    ],
  });

  it.each([
    ['the active custom provider alone, named with its model', route('custom', 'myprov'), [['myprov', 'myprov · gpt-x']]],
    ['the catalog on the official route', route('official', null), [['vorrel-4.6', 'Vorrel 4.6']]],
    ['the catalog when the providers are not known', null, [['vorrel-4.6', 'Vorrel 4.6']]],
  ])('offers %s', (_, r, expected) => {
    const models = pickerModels({ models: [big] }, 'vorrel-4.6', activeProviderModel(r));
    expect(models.map((m) => [m.id, m.label])).toEqual(expected);
  });

  it("offers the active provider's own efforts", () => {
    expect(effortChoice(activeProviderModel(route('custom', 'myprov'))!, null)).toEqual({
      efforts: [{ id: 'high', value: 'high', label: 'High', isDefault: true }],
      value: 'high',
    });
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
