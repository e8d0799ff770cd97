/** The sidebar's lists (projects and chats) as the host has them, and what their menus do. */
import { useCallback, useEffect, useMemo, useState } from 'react';
import { projectsList, sessionDelete, sessionFork, sessionMessages, sessionMoveToProject, sessionRename, sessionSetArchived, sessionSetPinned, sessionsList, type Project, type SessionRow } from '../api/session';
import { bootAnswered, bootRead } from '../api/bootReads';
import { hostServes, listen } from '../host';
import type { Params } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import { chatMarkdown, exportFileName } from './chatExport';
import { base64Utf8, downloadText } from '../ui/download';
import { forgetDraft, useDraftsFollowLists } from '../ui/composerDrafts';
import type { ConfirmRequest } from '../ui/Confirm';
import { isDialogUnavailable } from '../ui/folderChooser';
import { moveError } from './moveWords';
import { SESSIONS_CHANGED_EVENT } from '../ui/sessionsChanged';
import { openPageTab } from '../routes/pageWindows';
import * as prefs from '../ui/prefs';
import type { ProjectActions, SessionActions } from './Sidebar';
import { openSessionWindow } from '../api/desktop';
import { exportBytesSave } from '../api/diagnostics';
import { projectArchiveSessions, projectRelocate, projectRemove, projectRename, projectReveal, projectSetColor, projectSetPermissionPolicy, projectSetPinned, projectSetSandboxProfile, projectsReorder } from '../api/projects';

export interface SessionList {
  /** True until the first answer (or failure) of both lists. */
  booting: boolean;
  projects: Project[];
  sessions: SessionRow[];
  reloadProjects(): Promise<void>;
  reloadSessions(): Promise<void>;
  /** Puts a chat the host just created at the top of the list. */
  added(row: SessionRow): void;
  /** Rewrites the chat list (the host's events patch it in place). */
  setSessions(update: (list: SessionRow[]) => SessionRow[]): void;
  /** Changes the named fields of one chat's row. */
  patched(id: string, patch: Partial<SessionRow>): void;
}

function listOf<T>(rows: T[] | null): T[] {
  return Array.isArray(rows) ? rows : [];
}

export function useSessionList(report: (error: unknown) => void): SessionList {
  // the lists read at boot, when both have come, are there at the first render
  const [first] = useState(() => {
    const p = bootAnswered<Project[] | null>('projects');
    const s = bootAnswered<SessionRow[] | null>('sessions');
    return p && s ? { projects: listOf(p.value), sessions: listOf(s.value) } : null;
  });
  const [booting, setBooting] = useState(first === null);
  const [projects, setProjects] = useState<Project[]>(first?.projects ?? []);
  const [sessions, setSessions] = useState<SessionRow[]>(first?.sessions ?? []);

  useEffect(() => {
    if (first) return;
    let alive = true;
    const read = <T,>(name: 'projects' | 'sessions', ask: () => Promise<T[]>) => {
      const ahead = bootRead<T[] | null>(name);
      return ahead ? ahead.answer.then(listOf) : ask();
    };
    Promise.allSettled([read('projects', projectsList), read('sessions', sessionsList)]).then(([p, s]) => {
      if (!alive) return;
      if (p.status === 'fulfilled') setProjects(p.value);
      else report(p.reason);
      if (s.status === 'fulfilled') setSessions(s.value);
      else report(s.reason);
      setBooting(false);
    });
    return () => {
      alive = false;
    };
  }, [first, report]);

  const reloadProjects = useCallback(() => projectsList().then(setProjects, report), [report]);
  const reloadSessions = useCallback(() => sessionsList().then(setSessions, report), [report]);
  // chats the host made or changed on its own (imports, the mirror): one reload after a burst
  useEffect(() => {
    let timer: number | undefined;
    const later = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => void reloadSessions(), 150);
    };
    // the index changes also under chats the page did not start: an automation's run, a chat
    // platform's messages, a tool of the voice assistant
    const stops = (['sessions://changed', 'session://index_changed', 'automation://ran'] as const).map((name) => listen(name, later));
    const stop = () => stops.forEach((s) => s());
    const reread = () => void reloadSessions();
    window.addEventListener(SESSIONS_CHANGED_EVENT, reread);
    return () => {
      window.clearTimeout(timer);
      stop();
      window.removeEventListener(SESSIONS_CHANGED_EVENT, reread);
    };
  }, [reloadSessions]);
  // the composer's drafts of chats and projects the host no longer has go with them
  useDraftsFollowLists(booting, sessions, projects);
  const added = useCallback((row: SessionRow) => setSessions((list) => [row, ...list.filter((x) => x.id !== row.id)]), []);
  const patched = useCallback(
    (id: string, patch: Partial<SessionRow>) => setSessions((list) => list.map((s) => (s.id === id ? { ...s, ...patch } : s))),
    [],
  );
  return { booting, projects, sessions, reloadProjects, reloadSessions, setSessions, added, patched };
}

/**
 * The title of a fork of the chat titled `title`, in the page's words; the title of a fork stays
 * as it is, so that a fork of a fork is not named twice over.
 */
export function forkTitle(t: (key: MessageKey, params?: Params) => string, title: string): string {
  const base = title.trim();
  const [before = '', after = ''] = t('sidebar.forkTitle', { title: '\u0000' }).split('\u0000');
  const named = (before.trim() || after.trim()) && base.length > before.length + after.length;
  if (named && base.startsWith(before) && base.endsWith(after)) return base;
  return t('sidebar.forkTitle', { title: base });
}

interface ActionDeps {
  list: SessionList;
  report(error: unknown): void;
  ask(request: ConfirmRequest): Promise<boolean>;
  t(key: MessageKey, params?: Params): string;
}

/** The chat menu's actions. */
export function useSessionActions(
  d: ActionDeps & { viewed(): string | null; viewSession(id: string | null): void; openRewind(id: string): void; openOptions(id: string): void },
): SessionActions {
  const { list, report, ask, t, viewed, viewSession, openRewind, openOptions } = d;
  const { reloadSessions, patched } = list;
  return useMemo(
    () => ({
      rename: (id, title) => sessionRename(id, title).then((row) => patched(id, { ...row, title }), report),
      setPinned: (id, pinned) => sessionSetPinned(id, pinned).then(() => void reloadSessions(), report),
      setMuted: (id, mute) => {
        const muted = prefs.readMuted().filter((x) => x !== id);
        prefs.writeJson(prefs.KEYS.mute, mute ? [...muted, id].sort() : muted);
      },
      setArchived: (id, archived) => sessionSetArchived(id, archived).then(() => void reloadSessions(), report),
      fork: (id, title) =>
        void sessionFork({ sourceId: id, title: forkTitle(t, title) }).then((row) => {
          void reloadSessions();
          viewSession(row.id);
        }, report),
      openWindow: (id, title) => {
        // A browser tab of the page shows the chat at once; the host opens its own window as well.
        openPageTab(`#/session/${encodeURIComponent(id)}`);
        if (hostServes('open_session_window')) void openSessionWindow({ sessionId: id, title }).catch(report);
      },
      moveTo: (id, projectId) =>
        void sessionMoveToProject({ id, projectId }).then(() => void reloadSessions(), (e: unknown) => report(moveError(e, t))),
      rewind: openRewind,
      options: openOptions,
      changed: () => void reloadSessions(),
      report,
      exportChat: (id, title) =>
        void sessionMessages(id)
          .then(async (rows) => {
            const name = exportFileName(title);
            const text = chatMarkdown(title, rows, t);
            // The host's save dialog where there is one (the desktop window takes no downloads);
            // a browser on the page server, or a phone through the mirror, downloads instead.
            if (!hostServes('export_bytes_save')) return downloadText(name, text);
            try {
              await exportBytesSave({
                bytesBase64: base64Utf8(text),
                defaultName: name,
                filterName: 'Markdown',
                extensions: ['md'],
              });
            } catch (error) {
              if (!isDialogUnavailable(error)) throw error;
              downloadText(name, text);
            }
          })
          .catch(report),
      remove: (id, title) =>
        void ask({ body: t('sidebar.deleteConfirm', { title }), button: t('sidebar.delete') }).then((ok) => {
          if (!ok) return;
          return sessionDelete(id).then(() => {
            forgetDraft({ sessionId: id });
            if (viewed() === id) viewSession(null);
            void reloadSessions();
          }, report);
        }),
    }),
    [ask, openOptions, openRewind, patched, reloadSessions, report, t, viewSession, viewed],
  );
}

/** The project menu's actions. */
export function useProjectActions(d: ActionDeps & { viewSession(id: string | null): void }): ProjectActions {
  const { list, report, ask, t, viewSession } = d;
  const { reloadProjects, reloadSessions } = list;
  return useMemo(
    () => ({
      rename: (id, name) => void projectRename({ id, name }).then(reloadProjects, report),
      setPinned: (id, pinned) => void projectSetPinned({ id, pinned }).then(reloadProjects, report),
      reveal: (id) => void projectReveal({ id }).catch(report),
      setColor: (id, color) => void projectSetColor({ id, color }).then(reloadProjects, report),
      setPermissionPolicy: (id, policy) => void projectSetPermissionPolicy({ id, policy }).then(reloadProjects, report),
      setSandboxProfile: (id, profile) => void projectSetSandboxProfile({ id, profile }).then(reloadProjects, report),
      relocate: (id, path) => void projectRelocate({ id, path }).then(reloadProjects, report),
      reorder: (orderedIds) => void projectsReorder({ orderedIds }).then(reloadProjects, report),
      archiveChats: (id) => void projectArchiveSessions({ id }).then(() => void reloadSessions(), report),
      openImported: (sessionId) => void reloadSessions().then(() => viewSession(sessionId), report),
      report,
      remove: (id, name) =>
        void ask({ body: t('sidebar.projectRemoveConfirm', { name }), button: t('sidebar.projectRemoveButton') }).then((ok) => {
          if (!ok) return;
          void projectRemove({ id }).then(() => {
            forgetDraft({ projectId: id });
            return Promise.all([reloadProjects(), reloadSessions()]);
          }, report);
        }),
    }),
    [ask, reloadProjects, reloadSessions, report, t, viewSession],
  );
}
