import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { SETTINGS_SECTIONS } from '../routes/settings';
import { SettingsPage } from './settingsPages';

const routes: [string, string | null][] = SETTINGS_SECTIONS.flatMap((s) => (s.tabs.length ? s.tabs.map((tab): [string, string | null] => [s.id, tab]) : [[s.id, null]]));

describe('the settings pages', () => {
  // a few pages read the page's storage while they render
  beforeAll(() => {
    const items = new Map<string, string>();
    const localStorage = { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v), removeItem: (k: string) => void items.delete(k) };
    const quiet = { matches: false, addEventListener() {}, removeEventListener() {} };
    vi.stubGlobal('localStorage', localStorage);
    vi.stubGlobal('window', { localStorage, location: { pathname: '/', hash: '', search: '' }, addEventListener() {}, removeEventListener() {}, dispatchEvent() {}, matchMedia: () => quiet });
  });

  it.each(routes)('%s › %s has a page of its own', (section, tab) => {
    const html = renderToStaticMarkup(createElement(SettingsPage, { route: { kind: 'settings', section, tab } }));
    const testId = `settings-page-${section}${tab ? `-${tab}` : ''}`;
    expect(html.startsWith(`<div data-testid="${testId}">`)).toBe(true);
    expect(html).not.toBe(`<div data-testid="${testId}"></div>`);
    expect(html).not.toContain('settings-placeholder');
  });
});
