import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import { createCatalogueStore, format, loadCatalogue, translate } from './catalogue';
import en from './en';
import { CATALOGUE_IDS } from './locale';

describe('format', () => {
  it.each([
    ["What's new in {version}", { version: '0.2.33' }, "What's new in 0.2.33"],
    ['{a} and {a}', { a: 1 }, '1 and 1'],
    ['{missing} stays', { other: 'x' }, '{missing} stays'],
    ['{count} sessions', { count: 0 }, '0 sessions'],
    ['no params {here}', undefined, 'no params {here}'],
  ])('%s', (text, params, expected) => {
    expect(format(text, params)).toBe(expected);
  });
});

describe('catalogues', () => {
  it('falls back to English for a key the locale lacks', async () => {
    const de = await loadCatalogue('de');
    expect(translate(de, 'setup.title')).toBe('Willkommen bei Vorrel');
    // German is complete; a catalogue that lags behind a new English key shows the English text.
    const lagging = await createCatalogueStore(() => Promise.resolve({ default: { 'setup.title': 'Willkommen bei Vorrel' } }))('de');
    expect(translate(lagging, 'composer.send')).toBe(en['composer.send']);
    expect(translate(lagging, 'setup.title')).toBe('Willkommen bei Vorrel');
  });

  it('agrees with the splash table of the entry document for every locale', async () => {
    const html = readFileSync(new URL('../../index.html', import.meta.url), 'utf8');
    const table = /var m=(\{.*?\});var x=/.exec(html)?.[1];
    expect(table).toBeDefined();
    const rows = JSON.parse(table!) as Record<string, [string, string]>;
    expect(Object.keys(rows).sort()).toEqual([...CATALOGUE_IDS].sort());
    for (const id of CATALOGUE_IDS) {
      const catalogue = await loadCatalogue(id);
      expect([catalogue['setup.title'], catalogue['setup.detecting']], id).toEqual(rows[id]);
    }
    // fourteen catalogues compiled on first load: seconds on a busy machine
  }, 60_000);

  it('loads each locale once and retries one that failed', async () => {
    const load = vi
      .fn()
      .mockRejectedValueOnce(new Error('chunk missing'))
      .mockResolvedValue({ default: { 'setup.title': 'Bienvenue dans Vorrel' } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = createCatalogueStore(load);
    expect(await store('fr')).toBe(en);
    expect((await store('fr'))['setup.title']).toBe('Bienvenue dans Vorrel');
    await store('fr');
    expect(load).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });
});

describe('the catalogue check', () => {
  it('passes its own fixture and finds every catalogue in step with English', () => {
    const repo = fileURLToPath(new URL('../../../', import.meta.url));
    const run = () =>
      execFileSync(
        'python3',
        ['tools/check_catalogues.py', '--i18n', 'frontend/src/i18n', '--self-test', 'tests/fixtures/catalogues'],
        { cwd: repo, encoding: 'utf8', stdio: 'pipe' },
      );
    expect(run).not.toThrow();
    // a child process reading every catalogue: seconds on a busy machine
  }, 60_000);
});

describe('plural texts', () => {
  it.each([
    ['en', 1, 'Run in 1 project'],
    ['en', 0, 'Run in 0 projects'],
    ['en', 2, 'Run in 2 projects'],
    ['fr', 1, 'Exécuter dans 1 projet'],
    ['fr', 0, 'Exécuter dans 0 projet'],
    ['ru', 1, 'Выполнить в 1 проекте'],
    ['ru', 3, 'Выполнить в 3 проектах'],
    ['ru', 21, 'Выполнить в 21 проекте'],
    ['ja', 1, '1 件のプロジェクトで実行'],
  ] as const)('%s picks the form for %d', async (locale, count, expected) => {
    const catalogue = await loadCatalogue(locale);
    expect(translate(catalogue, 'tasks.batch.run', { count }, locale)).toBe(expected);
  });

  it('falls back to the catalogue’s other form, then to English', () => {
    const onlyOther = { 'tasks.batch.run_other': 'In {count} Projekten ausführen' };
    expect(translate(onlyOther, 'tasks.batch.run', { count: 1 }, 'de')).toBe('In 1 Projekten ausführen');
    expect(translate({}, 'tasks.batch.run', { count: 1 }, 'de')).toBe('Run in 1 project');
    expect(translate({}, 'tasks.batch.run', { count: '3' }, 'uk')).toBe('Run in 3 projects');
  });

  it('counts by `n` where a text names its number so', async () => {
    expect(translate({}, 'cliSessions.messages', { n: 1 })).toBe('1 message');
    const uk = await loadCatalogue('uk');
    expect(translate(uk, 'cliSessions.messages', { n: 5 }, 'uk')).toBe('5 повідомлень');
  });
});

describe('the folder-trust words', () => {
  // the words a reader takes for "approve" (a plan, a tool call), which trusting a folder is not
  const APPROVE = /approuv|approv|aprob|genehmig|одобр|схвал/i;
  const TRUST_KEYS = ['sidebar.trust', 'sidebar.trusted', 'sidebar.untrusted', 'error.action.trust_project', 'sidebar.projectNeedsTrust', 'error.deck.WORKSPACE_UNTRUSTED.problem'] as const;
  it.each(CATALOGUE_IDS.filter((id) => id !== 'en'))('%s says trust, not approve', async (id) => {
    const catalogue = await loadCatalogue(id);
    const approving = TRUST_KEYS.filter((key) => APPROVE.test(translate(catalogue, key)));
    expect(approving).toEqual([]);
  });
});
