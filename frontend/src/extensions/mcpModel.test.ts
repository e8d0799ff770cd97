import { describe, expect, it } from 'vitest';
import type { McpServerRow } from '../host/contract';
import { translate, type Translate } from '../i18n/catalogue';
import korean from '../i18n/locales/ko';
import { addOrReplace, argsFromLines, envFromRows, refusalText, sourceText, switchedOff, verdictText } from './mcpModel';

const row = (name: string, enabled: boolean): McpServerRow => ({
  name,
  enabled,
  transport: 'stdio',
  target: null,
  vendor: null,
  fromPlugin: false,
  pluginName: null,
  authKind: null,
});

describe('the add form', () => {
  it.each([
    ['', []],
    ['-y\npkg', ['-y', 'pkg']],
    ['  spaced arg  \r\n\n  \n--flag', ['  spaced arg  ', '--flag']],
  ])('reads %j as one argument a line', (text, args) => {
    expect(argsFromLines(text)).toEqual(args);
  });

  it('sends only named variables, trimmed, and nothing when none is named', () => {
    expect(envFromRows([{ name: ' ROOT ', value: ' /tmp ' }, { name: ' ', value: 'lost' }])).toEqual({ ROOT: ' /tmp ' });
    expect(envFromRows([{ name: '', value: 'x' }])).toBeUndefined();
  });
});

it('enables each switched-off server once', () => {
  expect(switchedOff([row('a', false), row('b', true), row('a', false)])).toEqual(['a']);
});

describe('adding a server whose name is taken', () => {
  const taken = () => Promise.reject(new Error('MCP server already exists: fs'));
  it('replaces only once the user has said so', async () => {
    const calls: boolean[] = [];
    const add = (replace: boolean) => (calls.push(replace), replace ? Promise.resolve('new') : taken());
    expect(await addOrReplace(add, () => Promise.resolve(true))).toEqual({ answer: 'new', replaced: true });
    expect(calls).toEqual([false, true]);
    calls.length = 0;
    expect(await addOrReplace(add, () => Promise.resolve(false))).toBeNull();
    expect(calls).toEqual([false]);
  });
  it('asks nothing for a free name and passes any other refusal on', async () => {
    const ask = () => Promise.reject(new Error('must not ask'));
    expect(await addOrReplace(() => Promise.resolve('ok'), ask)).toEqual({ answer: 'ok', replaced: false });
    await expect(addOrReplace(() => Promise.reject(new Error('MCP command required')), ask)).rejects.toThrow('MCP command required');
  });

  it('says the source and verdict words it knows in the reader\'s words, any other as the CLI says it', () => {
    const t: Translate = (key, params) => translate(korean, key, params, 'ko');
    expect(sourceText(t, { fromPlugin: false, pluginName: null, vendor: 'config' })).toBe('설정 파일');
    expect(sourceText(t, { fromPlugin: true, pluginName: 'tools', vendor: 'plugin' })).toBe('플러그인 tools');
    expect(sourceText(t, { fromPlugin: false, pluginName: null, vendor: 'acme' })).toBe('acme');
    expect(sourceText(t, { fromPlugin: false, pluginName: null, vendor: null })).toBe('');
    expect(verdictText(t, 'compatible')).toBe('호환');
    expect(verdictText(t, 'needs-upgrade')).toBe('needs-upgrade');
    expect(verdictText(t, null)).toBe('');
  });

  it.each([
    ['MCP server name must start with a letter or digit', '서버 이름은 로마자나 숫자로 시작해야 합니다(예: docs-server).'],
    ['MCP server name may only contain letters, digits, _ and -', '서버 이름에는 로마자, 숫자, _, -만 쓸 수 있습니다(예: docs-server).'],
    ['MCP server name too long (max 64)', '서버 이름은 64자 이하여야 합니다.'],
    ['MCP server name required', '서버 이름을 입력해 주세요.'],
    ['MCP command required', '서버를 시작할 명령을 입력해 주세요.'],
    ['write config.toml: Permission denied', 'write config.toml: Permission denied'],
  ])('says the refusal %j in the reader\'s words where it knows it', (host, said) => {
    const t: Translate = (key, params) => translate(korean, key, params, 'ko');
    expect(refusalText(t, host)).toBe(said);
  });
});
