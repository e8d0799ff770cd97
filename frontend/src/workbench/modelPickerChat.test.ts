// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement as h } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { ComposerPrefs, ModelCatalog } from '../host/contract';
import { deferred } from '../testing/deferred';
import { settle } from '../testing/dom';
import { asDesktopWindow, asMirrorLink, asNoHost } from '../testing/pages';
import { ModelPicker, type ModelPickerProps } from './ModelPicker';

// The model picker of the composer belongs to the chat shown: it shows that chat's model, sets a
// model picked for that chat, and keeps what an earlier chat's late answer says out of it.
const host = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown> | undefined][],
  prefs: new Map<string, Promise<unknown>>(),
}));
vi.mock('../host', async (original) => ({
  ...(await original<typeof import('../host')>()),
  invoke: (command: string, args?: Record<string, unknown>) => {
    host.calls.push([command, args]);
    if (command === 'models_list_available') return Promise.resolve(CATALOG);
    if (command === 'composer_prefs_resolve') return host.prefs.get(String(args?.sessionId)) ?? Promise.resolve(prefs('', ''));
    return Promise.resolve(null);
  },
}));

const CATALOG: ModelCatalog = {
  models: [
    { id: 'swift', label: 'Swift', isDefault: true },
    { id: 'deep', label: 'Deep', isDefault: false, reasoningEfforts: [
        { id: 'high', value: 'high', label: 'High', isDefault: true },
        { id: 'low', value: 'low', label: 'Low', isDefault: false },
      ],
    },
  ],
  defaultModelId: 'swift',
  origin: null,
  fetchedAt: null,
} as unknown as ModelCatalog;

const prefs = (modelId: string, effort: string): ComposerPrefs => ({ modelId, effort, mode: 'agent', permissionPolicy: 'ask', scope: 'session', source: 'session' });

let root: Root | null = null;
let container: HTMLElement | null = null;
const models: (string | null)[] = [];
const notices: string[] = [];

async function show(props: Partial<ModelPickerProps>) {
  container ??= document.body.appendChild(document.createElement('div'));
  const all: ModelPickerProps = {
    projectId: 'p1',
    sessionId: 's1',
    revision: 0,
    onModel: (m) => models.push(m),
    onNotice: (text) => notices.push(text),
    ...props,
  };
  act(() => {
    root ??= createRoot(container!);
    root.render(h(ModelPicker, all));
  });
  for (let i = 0; i < 3; i += 1) await settle();
}

const select = () => document.querySelector<HTMLSelectElement>('[data-testid="model-select"]');

beforeEach(() => {
  host.calls.length = 0;
  host.prefs.clear();
  models.length = 0;
  notices.length = 0;
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  container?.remove();
  container = null;
  asNoHost();
});

describe('the model picker of a chat', () => {
  beforeEach(asDesktopWindow);

  it('shows the model of the chat shown and sets a model picked for that chat', async () => {
    host.prefs.set('s1', Promise.resolve(prefs('swift', '')));
    await show({ projectId: 'p1', sessionId: 's1' });
    expect(select()?.value).toBe('swift');
    expect(models.at(-1)).toBe('swift');
    const picker = select()!;
    act(() => {
      picker.value = 'deep';
      picker.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(host.calls.filter(([c]) => c === 'session_set_model').map(([, a]) => a)).toEqual([{ modelId: 'deep', projectId: 'p1', sessionId: 's1' }]);
    expect(notices).toEqual(['Model: Deep']);
    // the model's efforts come with it
    expect(document.querySelector<HTMLSelectElement>('[data-testid="effort-select"]')?.value).toBe('high');
  });

  it('sets an effort picked for the chat shown, not for its project', async () => {
    host.prefs.set('s1', Promise.resolve(prefs('deep', 'high')));
    await show({ projectId: 'p1', sessionId: 's1' });
    const efforts = document.querySelector<HTMLSelectElement>('[data-testid="effort-select"]')!;
    expect(efforts.value).toBe('high');
    act(() => {
      efforts.value = 'low';
      efforts.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(host.calls.filter(([c]) => c === 'composer_prefs_set').map(([, a]) => a)).toEqual([{ projectId: 'p1', sessionId: 's1', effort: 'low' }]);
    expect(efforts.value).toBe('low');
  });

  it('keeps an earlier chat’s late answer out of the chat shown now', async () => {
    const first = deferred<ComposerPrefs>();
    host.prefs.set('s1', first.promise);
    host.prefs.set('s2', Promise.resolve(prefs('deep', 'high')));
    await show({ sessionId: 's1' });
    await show({ sessionId: 's2' });
    expect(select()?.value).toBe('deep');
    first.resolve(prefs('swift', ''));
    for (let i = 0; i < 3; i += 1) await settle();
    expect(select()?.value).toBe('deep');
    expect(models.at(-1)).toBe('deep');
    expect(host.calls.filter(([c]) => c === 'composer_prefs_resolve').map(([, a]) => a?.sessionId)).toEqual(['s1', 's2']);
  });
});

describe('the model picker on a mirror link', () => {
  it('shows the chat’s model, changes nothing, and asks for no providers', async () => {
    asMirrorLink();
    host.prefs.set('s1', Promise.resolve(prefs('deep', 'high')));
    await show({ sessionId: 's1' });
    expect([select()?.value, select()?.disabled]).toEqual(['deep', true]);
    expect(document.querySelector<HTMLSelectElement>('[data-testid="effort-select"]')?.disabled).toBe(true);
    expect(host.calls.map(([c]) => c)).not.toContain('providers_list');
  });
});
