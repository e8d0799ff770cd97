import { describe, expect, it } from 'vitest';
import { browseFailure, typedHost } from './sshApi';

describe('typedHost', () => {
  it.each<[string, ReturnType<typeof typedHost>]>([
    ['build-box', { alias: 'build-box', config: null }],
    ['  example.com ', { alias: 'example.com', config: null }],
    ['10.0.0.5', { alias: '10.0.0.5', config: null }],
    ['me@example.com', { alias: 'example.com', config: 'Host example.com\n  HostName example.com\n  User me' }],
    ['me@example.com:2222', { alias: 'example.com', config: 'Host example.com\n  HostName example.com\n  User me\n  Port 2222' }],
    ['example.com:22', { alias: 'example.com', config: 'Host example.com\n  HostName example.com\n  Port 22' }],
    ['root@[::1]:2200', { alias: 'host-1', config: 'Host host-1\n  HostName ::1\n  User root\n  Port 2200' }],
    ['-oProxyCommand=x', null],
    ['.hidden', null],
    ['two words', null],
    ['me@', null],
    ['host:0', null],
    ['host:70000', null],
    ['a@b@c', null],
    ['', null],
  ])('%j', (text, expected) => {
    expect(typedHost(text)).toEqual(expected);
  });
});

describe('browseFailure', () => {
  it.each([
    ['connect', 'ssh: connect to host h port 22: Connection refused', 'ssh.browse.connect'],
    ['timeout', 'Connection timed out', 'ssh.browse.timeout'],
    ['auth', 'Permission denied (publickey).', 'ssh.browse.auth'],
    ['host_key', 'Host key verification failed.', 'ssh.browse.hostKey'],
    ['ssh_missing', 'ssh not found', 'ssh.clientMissing'],
    ['other', 'something odd', 'ssh.browse.failed'],
  ])('words a %s failure and keeps the detail', (errorCode, error, words) => {
    expect(browseFailure({ errorCode, error })).toEqual({ words, detail: error });
  });

  it('words a file chosen as a folder without a detail', () => {
    expect(browseFailure({ errorCode: 'not_a_dir' })).toEqual({ words: 'ssh.browse.notDir', detail: '' });
  });
});
