import { useEffect, useMemo } from 'react';
import type { SessionRow } from '../api/session';
import { hasHost, isDesktopHost } from '../host';
import { petPushFocus, petPushTasks, trayRefresh, traySetBusyCount, traySetWindowsOverlay } from '../api/desktop';

interface DesktopSync {
  sessions: SessionRow[];
  viewed: string | null;
  /** The chats running a turn (any mark of one counts). */
  busy: Readonly<Record<string, unknown>>;
}

/** What the tray menu shows of the list: a change of it rebuilds the menu. */
function trayListKey(sessions: SessionRow[]): string {
  return sessions.map((s) => [s.id, s.title ?? '', s.projectId ?? '', s.archived ? 1 : 0, s.pinned ? 1 : 0].join('\u0001')).join('\n');
}

function warn(command: string) {
  return (error: unknown) => console.warn(`${command} failed`, error);
}

/** The running turns, as the pet's task list. */
function petTasks(sessions: SessionRow[], busy: Readonly<Record<string, unknown>>) {
  const titles = new Map(sessions.map((s) => [s.id, s.title ?? null]));
  return Object.keys(busy)
    .filter((id) => busy[id])
    .sort()
    .map((sessionId) => ({ sessionId, title: titles.get(sessionId) ?? null, kind: 'turn', phase: 'running' }));
}

/** Keeps the tray (busy count, recent chats) and the desktop pet (focus, tasks) in step with the workbench's sessions. */
export function useDesktopSync(sync: DesktopSync): void {
  const count = Object.values(sync.busy).filter(Boolean).length;
  const listKey = useMemo(() => trayListKey(sync.sessions), [sync.sessions]);
  const host = isDesktopHost() && hasHost();

  useEffect(() => {
    if (!host) return;
    void traySetBusyCount({ count }).catch(warn('tray_set_busy_count'));
    void traySetWindowsOverlay({ count }).catch(warn('tray_set_windows_overlay'));
  }, [host, count]);

  useEffect(() => {
    if (!host) return;
    void trayRefresh().catch(warn('tray_refresh'));
  }, [host, listKey]);

  const tasksKey = JSON.stringify(petTasks(sync.sessions, sync.busy));
  useEffect(() => {
    if (!host) return;
    void petPushTasks({ tasks: JSON.parse(tasksKey) as object[] }).catch(warn('pet_push_tasks'));
  }, [host, tasksKey]);

  const viewedTitle = sync.sessions.find((s) => s.id === sync.viewed)?.title ?? null;
  useEffect(() => {
    if (!host) return;
    const focus = sync.viewed ? { kind: 'viewed', sessionId: sync.viewed, title: viewedTitle } : { kind: 'none' };
    void petPushFocus({ focus }).catch(warn('pet_push_focus'));
  }, [host, sync.viewed, viewedTitle]);
}
