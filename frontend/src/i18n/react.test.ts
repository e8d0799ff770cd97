// @vitest-environment jsdom
import { act, createElement as h, useEffect } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { render } from '../testing/dom';
import en from './en';
import { I18nProvider, useLocale, useT } from './react';

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  document.documentElement.setAttribute('lang', 'en');
});

describe('I18nProvider', () => {
  it("changes the document's language only once the page shows the new catalogue", async () => {
    let choose: ((locale: 'fr') => Promise<unknown>) | null = null;
    function Probe() {
      const t = useT();
      const { chooseLocale } = useLocale();
      useEffect(() => {
        choose = chooseLocale;
      }, [chooseLocale]);
      return h('span', { 'data-testid': 'probe' }, t('common.close'));
    }
    document.documentElement.setAttribute('lang', 'en');
    view = render(h(I18nProvider, { locale: 'en', catalogue: en, children: h(Probe) }));
    const probe = () => view?.container.querySelector('[data-testid="probe"]')?.textContent;
    // What the page showed at each change of the attribute, as a reader of it sees it.
    const seen: string[] = [];
    const watcher = new MutationObserver(() => seen.push(`${document.documentElement.lang}: ${probe()}`));
    watcher.observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
    await act(async () => {
      await choose?.('fr');
    });
    await act(async () => {
      await Promise.resolve();
    });
    watcher.disconnect();
    expect(probe()).toBe('Fermer');
    expect(seen).toEqual(['fr: Fermer']);
  });
});
