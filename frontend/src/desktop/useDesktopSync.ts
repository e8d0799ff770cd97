import { useEffect, useMemo } from 'react';
import type { SessionMeta } from '../api/session';
import { hasHost, invoke, isDesktopHost } from '../host';

interface DesktopSync {
  sessions: SessionMeta[];
  viewed: string | null;
  busy: Record<string, boolean>;
}

/** What the tray menu shows of the list: a change of it rebuilds the menu. */
function trayListKey(sessions: SessionMeta[]): string {
  return sessions.map((s) => [s.id, s.title ?? '', s.projectId ?? '', s.archived ? 1 : 0, s.pinned ? 1 : 0].join('\u0001')).join('\n');
}

function warn(command: string) {
  return (error: unknown) => console.warn(`${command} failed`, error);
}

/** Keeps the tray (busy count, recent chats) in step with the workbench's sessions. */
export function useDesktopSync(sync: DesktopSync): void {
  const count = Object.values(sync.busy).filter(Boolean).length;
  const listKey = useMemo(() => trayListKey(sync.sessions), [sync.sessions]);
  const host = isDesktopHost() && hasHost();

  useEffect(() => {
    if (!host) return;
    void invoke('tray_set_busy_count', { count }).catch(warn('tray_set_busy_count'));
  }, [host, count]);

  useEffect(() => {
    if (!host) return;
    void invoke('tray_refresh').catch(warn('tray_refresh'));
  }, [host, listKey]);
}
