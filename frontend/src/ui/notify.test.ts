import { describe, expect, it, vi } from 'vitest';
import { deliver, inQuietHours, mayNotify, readQuietHours, withUnread, type NotifyRequest } from './notify';

const at = (hhmm: string) => new Date(`2026-03-01T${hhmm}:00`);

describe('quiet hours', () => {
  it.each([
    ['22:00', '08:00', '23:30', true],
    ['22:00', '08:00', '07:59', true],
    ['22:00', '08:00', '08:00', false],
    ['22:00', '08:00', '22:00', true],
    ['22:00', '08:00', '12:00', false],
    ['09:00', '17:00', '09:00', true],
    ['09:00', '17:00', '17:00', false],
    ['08:00', '08:00', '08:00', false],
    ['08:00', '08:00', '03:00', false],
    ['nonsense', '08:00', '03:00', false],
  ])('%s-%s at %s suppresses: %s', (start, end, now, expected) => {
    expect(inQuietHours({ enabled: true, start, end }, at(now))).toBe(expected);
  });

  it('does nothing while switched off, and reads damaged storage as the defaults', () => {
    expect(inQuietHours({ enabled: false, start: '00:00', end: '23:59' }, at('12:00'))).toBe(false);
    expect(readQuietHours('{oops')).toEqual({ enabled: false, start: '22:00', end: '08:00' });
  });
});

const req: NotifyRequest = { title: 'T', body: 'B', tag: 'turn-done-s1', sessionId: 's1', forced: false };
const env = { quiet: { enabled: false, start: '22:00', end: '08:00' }, now: at('12:00'), muted: [], focused: false };

describe('mayNotify', () => {
  it.each([
    ['an unfocused window', {}, {}, true],
    ['a focused window', {}, { focused: true }, false],
    ['a forced one in a focused window', { forced: true }, { focused: true }, true],
    ['a muted session', { forced: true }, { muted: ['s1'] }, false],
    ['quiet hours', { forced: true }, { quiet: { enabled: true, start: '11:00', end: '13:00' } }, false],
  ])('%s', (_, r, e, expected) => {
    expect(mayNotify({ ...req, ...r }, { ...env, ...e })).toBe(expected);
  });
});

describe('deliver', () => {
  const routes = () => ({
    desktopShell: true,
    host: vi.fn(async () => undefined),
    shell: vi.fn(async () => undefined),
    web: vi.fn(),
    webPermitted: () => true,
  });

  it('falls back from the host command to the shell, then to a web notification', async () => {
    const r = routes();
    r.host.mockRejectedValue(new Error('notifier unavailable'));
    r.shell.mockRejectedValue(new Error('denied'));
    await deliver({ ...req, sessionId: '  s1 ' }, r);
    expect(r.shell).toHaveBeenCalledWith('T', 'B', 's1');
    expect(r.web).toHaveBeenCalledWith('T', 'B', 'turn-done-s1', 's1');
  });

  it('uses only a permitted web notification outside the desktop shell', async () => {
    const r = { ...routes(), desktopShell: false, webPermitted: () => false };
    await deliver(req, r);
    expect(r.host).not.toHaveBeenCalled();
    expect(r.web).not.toHaveBeenCalled();
  });
});

it('keeps the unread list sorted and free of duplicates', () => {
  expect(withUnread(['b'], 'a')).toEqual(['a', 'b']);
  const list = ['a'];
  expect(withUnread(list, 'a')).toBe(list);
});
