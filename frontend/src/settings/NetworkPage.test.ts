import { describe, expect, it } from 'vitest';
import { proxyFormOf, proxyProblem, withProxy } from './NetworkPage';

describe('the proxy form', () => {
  it.each([
    [{ mode: 'manual', url: 'http://127.0.0.1:8080', noProxy: '' }, null],
    [{ mode: 'manual', url: 'socks5h://user:pw@proxy.lan:1080', noProxy: '' }, null],
    [{ mode: 'manual', url: '  ', noProxy: '' }, 'controls.network.urlMissing'],
    [{ mode: 'manual', url: 'ftp://proxy.lan', noProxy: '' }, 'controls.network.urlScheme'],
    [{ mode: 'manual', url: 'proxy.lan:8080', noProxy: '' }, 'controls.network.urlScheme'],
    [{ mode: 'system', url: '', noProxy: '' }, null],
    [{ mode: 'none', url: 'garbage', noProxy: '' }, null],
  ] as const)('%o: %s', (form, problem) => {
    expect(proxyProblem(form)).toBe(problem);
  });

  it('reads an unknown route as the system one', () => {
    expect(proxyFormOf({ proxyMode: 'weird', proxyUrl: null })).toEqual({ mode: 'system', url: '', noProxy: '' });
  });

  it('stores blank texts as unset and keeps every other setting', () => {
    const before = { theme: 'dark', proxyMode: 'manual', proxyUrl: 'http://a:1', proxyNoProxy: 'x' };
    expect(withProxy(before, { mode: 'none', url: ' ', noProxy: ' internal.lan ' })).toEqual({ theme: 'dark', proxyMode: 'none', proxyNoProxy: 'internal.lan' });
  });
});
