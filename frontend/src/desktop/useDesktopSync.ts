import type { SessionMeta } from '../api/session';

interface DesktopSync {
  sessions: SessionMeta[];
  viewed: string | null;
  busy: Record<string, boolean>;
}

/** Keeps the tray and the desktop pet in step with the workbench's sessions. */
export function useDesktopSync(sync: DesktopSync): void {
  void sync;
}
