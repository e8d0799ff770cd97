// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { ModelsSection } from './ModelsSection';
import { changedSlots, contextText, officialCredentialsText, optionsFor, selectedOption, type AuxOption, type ModelsApi } from './modelsAux';
import type { ModelCatalog, ModelsAuxView, OfficialAuxStatus } from '../host/contract';
import { render, settle } from '../testing/dom';

const options: AuxOption[] = [
  { id: 'auto', label: 'Auto (CLI default)', source: 'auto', hint: '' },
  { id: 'vorrel-4.6', label: 'Official · vorrel-4.6', source: 'official', hint: '' },
];

describe('model layers', () => {
  it('sends only the slots that changed, a cleared one as an empty text', () => {
    const stored = { imageDescription: 'a', webSearch: ' b ', sessionSummary: '', promptSuggestion: 'd' };
    expect(changedSlots(stored, { ...stored, webSearch: 'b', imageDescription: '' })).toEqual({ imageDescription: '' });
    expect(changedSlots(stored, stored)).toEqual({});
  });

  it('unset values select auto and an unknown stored id stays choosable', () => {
    const cases: [string, string][] = [['', 'auto'], [' MAIN ', 'auto'], ['Default', 'auto'], [' vorrel-4.6 ', 'vorrel-4.6'], ['gone', 'gone']];
    for (const [value, id] of cases) expect(selectedOption(value)).toBe(id);
    expect(optionsFor('gone', options).map((o) => o.id)).toEqual(['auto', 'vorrel-4.6', 'gone']);
    expect(optionsFor('vorrel-4.6', options)).toBe(options);
  });

  it('context windows read short', () => {
    expect([contextText(undefined), contextText(512), contextText(128_000), contextText(1_048_576)]).toEqual(['', '512', '128k', '1M']);
  });

  it('renders its frame before the host answers', () => {
    const never = () => new Promise<never>(() => {});
    const html = renderToStaticMarkup(
      createElement(ModelsSection, {
        api: { catalog: never, get: never, set: never, reset: never, saveVorrel: never, officialStatus: never, ensureOfficialHome: never },
      }),
    );
    expect(html).toContain('data-testid="models-section"');
    expect(html).toContain('Model layers');
    expect(html).toContain('Official auxiliary agent');
  });

  it('names the credentials the official agent would use', () => {
    const base = { available: true, home: '/h', model: 'vorrel-4.6', reason: '' };
    const cases: [boolean, boolean, string][] = [
      [true, true, 'modelsPage.credBoth'],
      [false, true, 'modelsPage.credKey'],
      [true, false, 'modelsPage.credCli'],
      [false, false, 'modelsPage.credNone'],
    ];
    for (const [hasCliAuth, hasApiKey, part] of cases)
      expect(officialCredentialsText({ ...base, hasCliAuth, hasApiKey })).toContain(part);
  });

  describe('a read that fails', () => {
    const catalog: ModelCatalog = { models: [], defaultModelId: '', origin: null, fetchedAt: null };
    const view = {
      slots: { imageDescription: '', webSearch: '', sessionSummary: '', promptSuggestion: '' },
      options,
      sessionDataMode: 'independent',
      writable: true,
      configPath: '/home/config.toml',
      mainDefault: '',
      activeSource: 'custom',
      saveVorrelTarget: null,
      saveVorrelLabel: null,
      saveVorrelReason: '',
      healthCode: '',
      visionReady: true,
      mainTextOnly: false,
      hasOfficialApiKey: false,
    } as ModelsAuxView;
    const official: OfficialAuxStatus = { available: true, home: '/h', model: 'vorrel-4.6', hasCliAuth: true, hasApiKey: false, reason: '' };
    let unmount: (() => void) | null = null;
    afterEach(() => {
      unmount?.();
      unmount = null;
    });

    it.each(['catalog', 'view', 'official'] as const)('says why in its own place, the %s, and the other parts still show', async (part) => {
      const never = () => new Promise<never>(() => {});
      const answer = <T,>(value: T, name: string) => () => (name === part ? Promise.reject(new Error(`the ${name} could not be read`)) : Promise.resolve(value));
      const api: ModelsApi = {
        catalog: answer(catalog, 'catalog'),
        get: answer(view, 'view'),
        officialStatus: answer(official, 'official'),
        set: never,
        reset: never,
        saveVorrel: never,
        ensureOfficialHome: never,
      };
      const shown = render(createElement(ModelsSection, { api }));
      unmount = shown.unmount;
      await settle();
      await settle();
      const failed = shown.container.querySelector(`[data-testid="models-failed-${part}"]`);
      expect(failed?.textContent).toBe(`the ${part} could not be read`);
      expect(shown.container.querySelectorAll('[data-testid^="models-failed-"]')).toHaveLength(1);
      expect(shown.container.textContent).not.toContain('Loading');
      const rest = { catalog: 'No models', view: 'models-save', official: 'models-official' };
      for (const [other, mark] of Object.entries(rest))
        if (other !== part) expect(shown.container.innerHTML).toContain(mark);
    });
  });
});

