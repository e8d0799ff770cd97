import { describe, expect, it } from 'vitest';
import { english, translate } from '../i18n/catalogue';
import en from '../i18n/en';
import frCatalogue from '../i18n/locales/fr';
import ptBR from '../i18n/locales/pt-BR';
import ru from '../i18n/locales/ru';
import { chatLabel, checkWords, cliCheckRows, netFailure, netRoute, netTargetName, streamFailure, summaryText } from './doctorModel';

describe('cliCheckRows', () => {
  it.each([
    ['no report', null, []],
    ['no checks array', { checks: 'x' }, []],
    [
      'fix forms',
      {
        checks: [
          { name: 'install', ok: true },
          { id: 'lock', ok: false, message: 'stale lock', fix: 'stale-lock' },
          { title: 'cache', fixId: 'cache.clear' },
          { name: 'perm', fix: { id: 'perm_fix' } },
          { ok: true },
          7,
        ],
      },
      [
        { name: 'install', ok: true, detail: '', fixId: null },
        { name: 'lock', ok: false, detail: 'stale lock', fixId: 'stale-lock' },
        { name: 'cache', ok: null, detail: '', fixId: 'cache.clear' },
        { name: 'perm', ok: null, detail: '', fixId: 'perm_fix' },
      ],
    ],
  ])('%s', (_name, report, rows) => {
    expect(cliCheckRows(report)).toEqual(rows);
  });
});

describe('summaryText', () => {
  it.each([
    ['en', en, [3, 0, 1], '3 ok · 0 warnings · 1 failure'],
    ['en', en, [1, 1, 2], '1 ok · 1 warning · 2 failures'],
    ['ru', ru, [5, 2, 1], 'ОК: 5 · 2 предупреждения · 1 сбой'],
  ] as const)('%s %j', (locale, catalogue, [ok, warn, fail], text) => {
    expect(summaryText((key, params) => translate(catalogue, key, params, locale), ok, warn, fail)).toBe(text);
  });
});

describe('chatLabel', () => {
  it('names a chat by its title, else by the start of its id', () => {
    const titles = new Map([['0b7e6f1c-1111-4222-8333-944445555666', 'Fix the build'], ['s-blank', '  ']]);
    expect(chatLabel(titles, '0b7e6f1c-1111-4222-8333-944445555666')).toBe('Fix the build');
    expect(chatLabel(titles, '9d2c4a10-aaaa-4bbb-8ccc-dddddddddddd')).toBe('9d2c4a10…');
    expect(chatLabel(titles, 's-blank')).toBe('s-blank');
  });
});

describe('checkWords', () => {
  const check = (id: string, meta: Record<string, unknown>, level: 'ok' | 'warn' | 'fail' = 'ok') => ({ id, level, title: `host title ${id}`, detail: `host detail ${id}`, meta });
  const fr = (key: Parameters<typeof translate>[1], params?: Record<string, string | number>) => translate(frCatalogue, key, params, 'fr');
  it.each([
    [check('workspace', { projectCount: 1, sessionCount: 3, dataRoot: '/data', sessionDataMode: 'shared' }), 'Workspace', '1 project · 3 sessions · data in /data · chats shared with the agent CLI'],
    [check('auth', { cliAuthJson: false, hasOfficialKey: true, hasRelay: true, authPath: '/home/me/.vorrel/auth.json' }), 'Sign-in', 'Signed in through: an official API key, a relay'],
    [check('auth', { cliAuthJson: false, hasOfficialKey: false, hasRelay: false, authPath: '/h/auth.json' }, 'warn'), 'Sign-in', 'No sign-in is set up: no CLI sign-in file, official API key or relay. The sign-in file would be /h/auth.json.'],
    [check('cli', { found: true, version: '0.2.151', path: '/bin/vorrel', source: 'path', checksumVerified: null, meetsRecommended: false, recommendedVersion: '1.0.0', minVersion: '0.2.112' }, 'warn'), 'Vorrel Build CLI', 'Found 0.2.151 (found on the PATH) at /bin/vorrel · older than the recommended 1.0.0 (works from 0.2.112)'],
    [check('logs', { dir: '/data/logs', exists: false }, 'warn'), 'Logs', 'The logs folder is not created yet: /data/logs'],
    [check('backend', { backendDefault: 'vorrel_agent_stdio' }), 'Agent backend', 'The agent CLI runs as a local process.'],
    [check('workspace', { projectCount: 1 }), 'Workspace', 'host detail workspace'],
    [check('new_check', { anything: 1 }), 'host title new_check', 'host detail new_check'],
  ])('%j', (c, title, detail) => {
    expect(checkWords(english, c)).toEqual({ title, detail });
  });

  it('speaks the page language', () => {
    expect(checkWords(fr, check('logs', { dir: '/d', exists: true }))).toEqual({ title: 'Journaux', detail: 'Dossier des journaux : /d' });
  });
});

// The network check's table and route line: the host answers codes and the HTTP client's English.
describe('the network check in the page’s words', () => {
  const pt = (key: Parameters<typeof translate>[1], params?: Record<string, string | number>) => translate(ptBR, key, params, 'pt-BR');
  const codes = /\b(inherit|direct|use|manual|env|none|system_\w+)\b/;

  it('names the services, and keeps a key it does not know', () => {
    for (const key of ['auth', 'chat', 'api']) expect(netTargetName(pt, key)).toBe(pt(`doctor.net.target.${key}` as Parameters<typeof translate>[1]));
    expect(netTargetName(pt, 'auth')).not.toBe('auth');
    expect(netTargetName(pt, 'mirror')).toBe('mirror');
  });

  it.each([
    ['inherit', 'none', null],
    ['direct', 'direct', null],
    ['use', 'manual', 'http://127.0.0.1:9'],
    ['use', 'system_pac', 'http://proxy.lan:3128'],
    ['use', 'env', 'http://proxy.lan:3128'],
  ])('says the route %s (%s) in words', (decision, source, url) => {
    const said = netRoute(pt, { decision, source, url });
    expect(said).not.toMatch(codes);
    expect(said).toContain(url ?? '—');
  });

  it('reads the same in English as before for a proxy set by hand', () => {
    expect(netRoute(english, { decision: 'use', source: 'manual', url: 'http://127.0.0.1:9' })).toBe('Route: through a proxy (set by hand) http://127.0.0.1:9');
  });

  it.each([
    ["Failed to connect to 127.0.0.1 port 43291 after 0 ms: Couldn't connect to server", 'doctor.net.fail.refused'],
    ['Could not resolve host: auth.vorrel.ai', 'doctor.net.fail.resolve'],
    ['Resolving timed out after 5000 milliseconds', 'doctor.net.fail.resolve'],
    ['Connection timed out after 10001 milliseconds', 'doctor.net.fail.timeout'],
    ['SSL certificate problem: self-signed certificate', 'doctor.net.fail.tls'],
    ['Could not resolve proxy: proxy.lan', 'doctor.net.fail.proxy'],
    ['Received HTTP code 407 from proxy after CONNECT', 'doctor.net.fail.proxy'],
    ['no response', 'doctor.net.fail.other'],
  ] as const)('says why %j failed', (error, key) => {
    expect(netFailure(pt, error)).toBe(pt(key));
  });

  // The host's reports of a failed streaming probe, as it answers them.
  const probe = { binary: '/usr/bin/vorrel', supported: true, usedStreamingJson: true, timedOut: false, exitCode: null, error: null };
  it.each([
    ['no CLI', { ...probe, binary: null, supported: null, usedStreamingJson: false, error: 'CLI binary not found' }, 'doctor.stream.fail.noCli'],
    ['too old', { ...probe, supported: false, usedStreamingJson: false, error: 'CLI too old for ACP-shaped streaming-json (need ≥ 0.2.0)' }, 'doctor.stream.fail.tooOld'],
    ['no version', { ...probe, supported: null, usedStreamingJson: false, error: 'Could not soft-enable --output-format streaming-json (unknown CLI version)' }, 'doctor.stream.fail.unknownVersion'],
    ['no start', { ...probe, error: 'spawn failed: Permission denied' }, 'doctor.stream.fail.spawn'],
    ['no time', { ...probe, timedOut: true, error: 'probe timed out after 45s' }, 'doctor.stream.fail.timeout'],
    ['an exit', { ...probe, exitCode: 3, error: 'probe exit 3' }, 'doctor.stream.fail.exit'],
    ['a signal', { ...probe, error: 'probe exit -1' }, 'doctor.stream.fail.other'],
  ] as const)('says in the reader’s words why the streaming probe failed: %s', (_, report, key) => {
    const said = streamFailure(pt, report);
    expect(said).toBe(pt(key, { code: 3 }));
    expect(said).not.toContain(report.error);
  });
});
