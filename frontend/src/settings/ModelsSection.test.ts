import { describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { ModelsSection } from './ModelsSection';
import { changedSlots, contextText, officialCredentialsText, optionsFor, selectedOption, type AuxOption } from './modelsAux';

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
});
