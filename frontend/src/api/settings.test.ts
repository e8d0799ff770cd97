import { beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({ invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>() }));
vi.mock('../host', () => ({ invoke: host.invoke, hasHost: () => true }));

import { readSettings, saveSettingsChanges } from './settings';

// A host holding one record: a read answers a copy, a patch changes the keys it names.
let stored: Record<string, unknown>;
beforeEach(() => {
  stored = { theme: 'light', locale: 'en', proxyUrl: 'http://p', reopenLastSession: false, allowedTools: ['Read'] };
  host.invoke.mockReset();
  host.invoke.mockImplementation(async (command, args) => {
    if (command === 'settings_get') return structuredClone(stored);
    if (command === 'settings_patch') {
      for (const [key, value] of Object.entries(args?.patch as Record<string, unknown>)) {
        if (value === null) delete stored[key];
        else stored[key] = value;
      }
      return structuredClone(stored);
    }
    throw new Error(`unexpected ${command}`);
  });
});
const patches = () => host.invoke.mock.calls.filter(([c]) => c === 'settings_patch').map(([, a]) => a?.patch);

describe('saveSettingsChanges', () => {
  it('sends only what the caller changed from the record it read', async () => {
    const current = await readSettings();
    await saveSettingsChanges(current, { ...current, theme: 'dark', allowedTools: ['Read', 'Edit'], proxyUrl: null });
    expect(patches()).toEqual([{ theme: 'dark', allowedTools: ['Read', 'Edit'], proxyUrl: null }]);
  });

  it('sends a partial change as its own keys, leaving every other setting as stored', async () => {
    const current = await readSettings();
    await saveSettingsChanges(current, { theme: 'dark' });
    expect(patches()).toEqual([{ theme: 'dark' }]);
    expect(stored).toMatchObject({ ...current, theme: 'dark' });
  });

  it('keeps a change saved meanwhile from another read', async () => {
    const first = await readSettings();
    const second = await readSettings();
    await saveSettingsChanges(first, { ...first, locale: 'ru' });
    await saveSettingsChanges(second, { ...second, reopenLastSession: true });
    expect(stored).toMatchObject({ locale: 'ru', reopenLastSession: true, theme: 'light' });
  });

  it('reads an empty record before any settings were stored, and saves into it', async () => {
    host.invoke.mockImplementationOnce(async () => null);
    const current = await readSettings();
    expect(current).toEqual({});
    await saveSettingsChanges(current, { ...current, theme: 'dark' });
    expect(patches()).toEqual([{ theme: 'dark' }]);
  });
});
