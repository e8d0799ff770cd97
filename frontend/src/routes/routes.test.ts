import { describe, expect, it } from 'vitest';
import { choosePage } from './page';
import {
  SETTINGS_LAST_ROUTE_KEY,
  SETTINGS_SECTIONS,
  defaultTab,
  readLastSettingsRoute,
  writeLastSettingsRoute,
} from './settings';
import {
  canOpenSessionWindow,
  messageLink,
  parseWorkbenchRoute,
  sessionWindowTarget,
  validMessageId,
  validSessionId,
} from './workbench';

describe('choosePage', () => {
  it.each([
    ['#/pet', false, 'pet'],
    ['#/pet?size=128', false, 'pet'],
    ['#/petx', false, 'workbench'],
    ['#/pet/x', false, 'workbench'],
    ['#/theme-editor', false, 'theme-editor'],
    ['#/theme-editor?skin=a', false, 'theme-editor'],
    ['#/theme-editors', false, 'workbench'],
    ['', true, 'theme-editor'],
    ['#/pet', true, 'pet'],
    ['#/session/abc', false, 'workbench'],
    ['', false, 'workbench'],
  ] as const)('%s (editor shell %s) -> %s', (hash, shell, page) => {
    expect(choosePage(hash, shell)).toBe(page);
  });
});

describe('parseWorkbenchRoute', () => {
  it.each([
    ['#/settings/appearance/interface', { kind: 'settings', section: 'appearance', tab: 'interface' }],
    ['settings/appearance/interface', { kind: 'settings', section: 'appearance', tab: 'interface' }],
    ['#/settings/appearance/bogus', { kind: 'settings', section: 'appearance', tab: 'theme' }],
    ['#/settings/appearance', { kind: 'settings', section: 'appearance', tab: 'theme' }],
    ['#/settings/extensions/market', { kind: 'settings', section: 'extensions', tab: 'plugins' }],
    ['#/settings/runtime/market', { kind: 'settings', section: 'runtime', tab: 'cli' }],
    ['#/settings/about', { kind: 'settings', section: 'about', tab: null }],
    ['#/settings/about/anything', { kind: 'settings', section: 'about', tab: null }],
    ['#/settings', { kind: 'settings', section: 'general', tab: 'composer' }],
    ['#/settings/nowhere/tab', { kind: 'settings', section: 'general', tab: 'composer' }],
    ['#/settings/runtime/tools?pr=42', { kind: 'settings', section: 'runtime', tab: 'tools', prNumber: 42 }],
    ['#/settings/runtime/tools?prNumber=7', { kind: 'settings', section: 'runtime', tab: 'tools', prNumber: 7 }],
    ['#/settings/runtime/tools?pr=abc', { kind: 'settings', section: 'runtime', tab: 'tools' }],
    ['#/settings/runtime/cli?pr=42', { kind: 'settings', section: 'runtime', tab: 'cli' }],
    ['#/settings/remote_im/im', { kind: 'settings', section: 'remote_im', tab: 'im' }],
    ['#/settings/remote_im/im/slack', { kind: 'settings', section: 'remote_im', tab: 'im', imChannel: 'slack' }],
    [
      '#/settings/remote_im/im/slack/inst-1',
      { kind: 'settings', section: 'remote_im', tab: 'im', imChannel: 'slack', imInstance: 'inst-1' },
    ],
    ['#/automations', { kind: 'automations' }],
    ['#/automations/123', { kind: 'automations' }],
    ['#/kanban?x=1', { kind: 'kanban' }],
    ['#/workbench', { kind: 'chat' }],
    ['#/whatever', { kind: 'chat' }],
    ['', { kind: 'chat' }],
    ['#/session/abc_D-9', { kind: 'session', sessionId: 'abc_D-9' }],
    ['#/session/%20abc%20', { kind: 'invalid-session' }],
    ['#/session/ abc ', { kind: 'session', sessionId: 'abc' }],
    ['#/session/a.b', { kind: 'invalid-session' }],
    ['#/session/a/b', { kind: 'invalid-session' }],
    ['#/session/', { kind: 'invalid-session' }],
    ['#/session/s1/m/msg-1', { kind: 'session', sessionId: 's1', messageId: 'msg-1' }],
    ['#/session/s1/m/a%3Ab%40c.d%2Be', { kind: 'session', sessionId: 's1', messageId: 'a:b@c.d+e' }],
    ['#/session/s1/m/a%2Fb', { kind: 'session', sessionId: 's1' }],
    ['#/session/s1/m/a%20b', { kind: 'session', sessionId: 's1' }],
    ['#/session/s1/m/%E0%A4', { kind: 'session', sessionId: 's1' }],
    ['#/session/s1?m=q1', { kind: 'session', sessionId: 's1', messageId: 'q1' }],
    ['#/session/s1?message=q2', { kind: 'session', sessionId: 's1', messageId: 'q2' }],
    ['#/session/s1?messageId=q3', { kind: 'session', sessionId: 's1', messageId: 'q3' }],
    [`#/session/s1/m/${'x'.repeat(257)}`, { kind: 'session', sessionId: 's1' }],
    [`#/session/s1/m/${'x'.repeat(256)}`, { kind: 'session', sessionId: 's1', messageId: 'x'.repeat(256) }],
  ])('%s', (hash, expected) => {
    expect(parseWorkbenchRoute(hash)).toEqual(expected);
  });

  it('opens bare settings on the stored last page, validated', () => {
    expect(parseWorkbenchRoute('#/settings', { section: 'runtime', tab: 'ssh' })).toEqual({
      kind: 'settings',
      section: 'runtime',
      tab: 'ssh',
    });
    expect(parseWorkbenchRoute('#/settings', { section: 'runtime', tab: 'gone' })).toEqual({
      kind: 'settings',
      section: 'runtime',
      tab: 'cli',
    });
    expect(parseWorkbenchRoute('#/settings', { section: 'gone', tab: 'x' })).toEqual({
      kind: 'settings',
      section: 'general',
      tab: 'composer',
    });
    // a valid section in the fragment wins over the stored page
    expect(parseWorkbenchRoute('#/settings/pet', { section: 'runtime', tab: 'ssh' })).toMatchObject({
      section: 'pet',
      tab: 'look',
    });
  });
});

describe('settings sections', () => {
  it('has ten sections whose defaults are the first tab', () => {
    expect(SETTINGS_SECTIONS.map((s) => [s.id, s.group, defaultTab(s)])).toEqual([
      ['general', 'personal', 'composer'],
      ['appearance', 'personal', 'theme'],
      ['account', 'personal', 'official'],
      ['archived', 'personal', null],
      ['pet', 'personal', 'look'],
      ['extensions', 'system', 'plugins'],
      ['runtime', 'system', 'cli'],
      ['remote_im', 'system', 'im'],
      ['shortcuts', 'system', null],
      ['about', 'system', null],
    ]);
  });

  it('keeps the last page in storage and reads back only valid values', () => {
    const data = new Map<string, string>();
    const store = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
    expect(readLastSettingsRoute(store)).toBeNull();
    writeLastSettingsRoute(store, { section: 'pet', tab: 'bubbles' });
    expect(readLastSettingsRoute(store)).toEqual({ section: 'pet', tab: 'bubbles' });
    for (const raw of ['not json', 'null', '"text"', '{"section":"nope","tab":"x"}']) {
      data.set(SETTINGS_LAST_ROUTE_KEY, raw);
      expect(readLastSettingsRoute(store), raw).toBeNull();
    }
    data.set(SETTINGS_LAST_ROUTE_KEY, '{"section":"extensions","tab":"market"}');
    expect(readLastSettingsRoute(store)).toEqual({ section: 'extensions', tab: 'plugins' });
    const throwing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
    expect(readLastSettingsRoute(throwing)).toBeNull();
    expect(() => writeLastSettingsRoute(throwing, { section: 'about', tab: null })).not.toThrow();
  });
});

describe('session ids and links', () => {
  it('builds message links that parse back to the same ids', () => {
    const link = messageLink('s-1', 'user:42@x+y.z');
    expect(link).toBe('#/session/s-1/m/user%3A42%40x%2By.z');
    expect(parseWorkbenchRoute(link)).toEqual({ kind: 'session', sessionId: 's-1', messageId: 'user:42@x+y.z' });
  });

  it.each([
    ['abc', 'abc'],
    ['  abc  ', 'abc'],
    ['a.b', null],
    ['a/b', null],
    ['', null],
    ['ünï', null],
  ])('session id %j -> %j', (raw, expected) => {
    expect(validSessionId(raw)).toBe(expected);
  });

  it('rejects message ids with separators or white space', () => {
    for (const raw of ['a/b', 'a?b', 'a#b', 'a b', 'a\tb', '']) expect(validMessageId(raw), raw).toBeNull();
  });

  it('takes the session window target from the fragment, else the label', () => {
    expect(sessionWindowTarget({ kind: 'session', sessionId: 'frag' }, 'session-label')).toBe('frag');
    expect(sessionWindowTarget({ kind: 'chat' }, 'session-label_1')).toBe('label_1');
    expect(sessionWindowTarget({ kind: 'chat' }, 'session-bad.id')).toBeNull();
    expect(sessionWindowTarget({ kind: 'chat' }, 'main')).toBeNull();
  });

  it('offers a new session window only in the desktop host main window for a valid id', () => {
    expect(canOpenSessionWindow(true, 'main', 's1')).toBe(true);
    expect(canOpenSessionWindow(false, 'main', 's1')).toBe(false);
    expect(canOpenSessionWindow(true, 'session-s2', 's1')).toBe(false);
    expect(canOpenSessionWindow(true, 'main', 'a.b')).toBe(false);
  });
});
