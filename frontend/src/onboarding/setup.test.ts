import { describe, expect, it } from 'vitest';
import { cliVerdict, progressPercent, settingsAfterSetup, setupNeeded, storedCliPath } from './setup';
import type { AppSettings } from '../api/settings';

const found = { found: true, path: '/home/u/.vorrel/bin/vorrel', version: 'vorrel 0.2.152', versionSupported: true };

describe('setupNeeded', () => {
  it.each([
    ['no CLI', {}, { found: false, path: null }, true],
    ['found without a path', {}, { found: true, path: null }, true],
    ['too old', {}, { ...found, versionSupported: false }, true],
    ['unknown version gate', {}, { ...found, versionSupported: null }, false],
    ['usable', {}, found, false],
    ['skipped before', { setupSkipped: true }, { found: false }, false],
    ['completed once but the CLI is gone since', { setupWizardCompleted: true }, { found: false }, true],
    ['probe failed', {}, null, false],
  ] as const)('%s', (_name, settings, probe, expected) => {
    expect(setupNeeded(settings, probe)).toBe(expected);
  });

  it('tells a missing CLI from a too old one', () => {
    expect([cliVerdict(null), cliVerdict({ ...found, versionSupported: false }), cliVerdict(found)]).toEqual(['missing', 'too-old', 'usable']);
  });
});

describe('settingsAfterSetup', () => {
  const current = { theme: 'dark', manualCliPath: null, setupSkipped: false };
  it('keeps every other setting and records the chosen binary only when one was chosen', () => {
    expect(settingsAfterSetup(current, { kind: 'done', manualPath: '/opt/vorrel' })).toEqual({
      theme: 'dark',
      manualCliPath: '/opt/vorrel',
      setupSkipped: false,
      setupWizardCompleted: true,
    });
    expect(settingsAfterSetup(current, { kind: 'done', manualPath: null }).manualCliPath).toBeNull();
    expect(settingsAfterSetup(current, { kind: 'skipped' })).toEqual({ ...current, setupSkipped: true });
  });
});

describe('storedCliPath', () => {
  it.each([
    [{ manualCliPath: '/opt/vorrel/bin/vorrel' }, '/opt/vorrel/bin/vorrel'],
    [{ manualCliPath: '   ' }, null],
    [{ manualCliPath: '' }, null],
    // a value of another type than the record's, as a damaged answer could hold
    [{ manualCliPath: 42 } as unknown as AppSettings, null],
    [{}, null],
    [null, null],
  ])('the settings %j name %j as the chosen agent binary', (settings, path) => {
    expect(storedCliPath(settings)).toBe(path);
  });
});

describe('progressPercent', () => {
  it.each([
    [null, null],
    [{ phase: 'resolving', message: '' }, null],
    [{ phase: 'downloading', message: '', percent: 42.6 }, 43],
    [{ phase: 'downloading', message: '', percent: 140 }, 100],
    [{ phase: 'downloading', message: '', percent: Number.NaN }, null],
  ])('%j -> %s', (progress, expected) => {
    expect(progressPercent(progress)).toBe(expected);
  });
});
