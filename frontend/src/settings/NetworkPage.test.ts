import { describe, expect, it } from 'vitest';
import { proxyFormOf, proxyProblem, proxyUrlOf, withProxy } from './NetworkPage';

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
    expect(proxyFormOf({ proxyMode: 'weird', proxyUrl: null })).toEqual({ mode: 'system', url: '', user: '', password: '', noProxy: '' });
  });

  it('stores blank texts as unset and keeps every other setting', () => {
    const before = { theme: 'dark', proxyMode: 'manual', proxyUrl: 'http://a:1', proxyNoProxy: 'x' };
    expect(withProxy(before, { mode: 'none', url: ' ', noProxy: ' internal.lan ' })).toEqual({ theme: 'dark', proxyMode: 'none', proxyUrl: null, proxyNoProxy: 'internal.lan' });
  });

  it.each([
    ['http://probe-user:net-pr0xy-pw@127.0.0.1:9', { url: 'http://127.0.0.1:9', user: 'probe-user', password: 'net-pr0xy-pw' }],
    ['socks5h://me%40corp:p%3Ass@proxy.lan:1080/', { url: 'socks5h://proxy.lan:1080/', user: 'me@corp', password: 'p:ss' }],
    ['http://127.0.0.1:8080', { url: 'http://127.0.0.1:8080', user: '', password: '' }],
    ['not a url', { url: 'not a url', user: '', password: '' }],
  ])('keeps the credentials of %s out of the address field and puts them back on saving', (stored, expected) => {
    const form = proxyFormOf({ proxyMode: 'manual', proxyUrl: stored });
    expect({ url: form.url, user: form.user, password: form.password }).toEqual(expected);
    expect(proxyUrlOf(form)).toBe(stored);
  });
});
