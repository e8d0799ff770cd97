// @vitest-environment jsdom
import { act, createElement as h, useEffect } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { render } from '../testing/dom';
import en from './en';
import { I18nProvider, useFormats, useLocale, useT } from './react';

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

  it("writes dates in the page's language, not the browser's, and again once it changes", async () => {
    let choose: ((locale: 'de') => Promise<unknown>) | null = null;
    function Stamp() {
      const formats = useFormats();
      const { chooseLocale } = useLocale();
      useEffect(() => {
        choose = chooseLocale;
      }, [chooseLocale]);
      return h('time', { 'data-testid': 'stamp' }, formats.date('2026-12-31T12:00:00Z'));
    }
    view = render(h(I18nProvider, { locale: 'ko', catalogue: en, children: h(Stamp) }));
    const stamp = () => view?.container.querySelector('[data-testid="stamp"]')?.textContent;
    expect(navigator.language).toBe('en-US');
    expect(stamp()).toBe('2026. 12. 31.');
    await act(async () => {
      await choose?.('de');
    });
    expect(stamp()).toBe('31.12.2026');
  });
});
