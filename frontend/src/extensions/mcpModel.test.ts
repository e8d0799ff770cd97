import { describe, expect, it } from 'vitest';
import type { McpServerRow } from '../host/contract';
import { argsFromLines, envFromRows, switchedOff } from './mcpModel';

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
