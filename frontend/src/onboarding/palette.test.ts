import { describe, expect, it } from 'vitest';
import type { Project, SessionRow } from '../api/session';
import en, { type MessageKey } from '../i18n/en';
import { format } from '../i18n/catalogue';
import { paletteEntries, paletteResults } from './palette';

const t = (key: MessageKey, params?: Record<string, string | number>) => format(en[key] ?? key, params);

const projects = [{ id: 'p1', name: 'parser-lab', path: '/work/parser-lab' }] as Partial<Project>[] as Project[];
const sessions = [
  { id: 's-old', title: 'Quarterly report', updatedAt: '2026-01-01T00:00:00Z', projectId: 'p1' },
  { id: 's-new', title: 'Fix the login page', updatedAt: '2026-03-01T00:00:00Z' },
  { id: 's-arch', title: 'Quarterly archive', updatedAt: '2026-04-01T00:00:00Z', archived: true },
  { id: 's-blank', title: '  ', updatedAt: '2025-01-01T00:00:00Z' },
] as Partial<SessionRow>[] as SessionRow[];
const entries = paletteEntries(sessions, projects, t);

describe('palette', () => {
  it('offers the chats newest first (archived left out), untitled ones by a name, then the workbench entries', () => {
    const empty = paletteResults(entries, '');
    expect(empty.map((e) => e.id)).toEqual(['chat:s-new', 'chat:s-old', 'chat:s-blank', 'app:tour', 'app:whats-new']);
    expect(empty[2]!.title).toBe('Untitled chat');
  });

  it.each([
    ['quarterly', 'chat:s-old', { kind: 'open-chat', sessionId: 's-old' }],
    ['parser quart', 'chat:s-old', { kind: 'open-chat', sessionId: 's-old' }],
    ['parser-lab', 'project:p1', { kind: 'open-project', projectId: 'p1' }],
    ['settings', 'settings:', { kind: 'navigate', hash: '#/settings' }],
    ['Settings', 'settings:', { kind: 'navigate', hash: '#/settings' }],
    ['/settings', 'slash:settings', { kind: 'slash', name: 'settings' }],
    ['runtime cli', 'settings:runtime', { kind: 'navigate', hash: '#/settings/runtime/cli' }],
    ['Runtime › SSH', 'settings:runtime/ssh', { kind: 'navigate', hash: '#/settings/runtime/ssh' }],
    ['/compact', 'slash:compact', { kind: 'slash', name: 'compact' }],
    ['release notes', 'app:whats-new', { kind: 'whats-new' }],
    ['/tutorial', 'app:tour', { kind: 'tour' }],
    ['product tour', 'app:tour', { kind: 'tour' }],
  ])('%j puts %s first', (query, id, action) => {
    const [first] = paletteResults(entries, query);
    expect(first?.id).toBe(id);
    expect(first?.action).toEqual(action);
  });

  it('never offers an archived chat and answers nothing for a query that matches nothing', () => {
    expect(paletteResults(entries, 'archive').some((e) => e.id === 'chat:s-arch')).toBe(false);
    expect(paletteResults(entries, 'zzqxj')).toEqual([]);
  });
});
