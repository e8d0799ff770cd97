import { describe, expect, it } from 'vitest';
import { errorText, HostError } from './errors';

const circular: Record<string, unknown> = { code: 'LOOP' };
circular.self = circular;

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['an error', new Error('disk full'), 'disk full'],
    ['a host error', new HostError('Command x not found', 'NOT_FOUND'), 'Command x not found'],
    ['an error without a message', new TypeError(), 'TypeError'],
    ['a text', 'CLI not found', 'CLI not found'],
    ['an object with a message', { code: 'E1', message: 'no route' }, 'no route'],
    ['an object without one', { code: 'E1', detail: 3 }, '{"code":"E1","detail":3}'],
    ['an object whose message is no text', { message: 42 }, '{"message":42}'],
    ['a cycle', circular, '{"code":"LOOP","self":"[circular]"}'],
    ['a big number', { n: 10n }, '{"n":"10"}'],
    ['a number', 7, '7'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
  ])('says %s readably', (_name, thrown, text) => {
    expect(errorText(thrown)).toBe(text);
    expect(errorText(thrown)).not.toContain('[object ');
  });
});
