/** What the workbench's buttons and the error deck do to the chat shown and its project. */
import { useCallback, useRef } from 'react';
import { openExternalUrl, projectAddDialog, projectTrust, sessionConnect, sessionReconnect, sessionStop, type Project, type SessionRow } from '../api/session';
import { newChatOf } from './newChat';
import { errorText } from '../host/errors';
import type { Params } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import { settingsHash } from '../routes/settings';
import { compactMessage } from './CompactDialog';
import type { ErrorAction } from './errorDeck';
import type { Store } from '../ui/externalStore';
import { isDialogUnavailable } from '../ui/folderChooser';
import { addProjectAt, spoken, type AddProjectOutcome } from './projectAdd';
import type { CompactStart } from './sessionEventContext';
import type { Action, StoreState } from './sessionStore';
import { NoticeWords } from './useNotices';

const DECK_PAGES: Partial<Record<ErrorAction, string>> = {
  open_runtime: settingsHash({ section: 'runtime', tab: 'cli' }),
  upgrade_cli: settingsHash({ section: 'runtime', tab: 'cli' }),
  open_network: settingsHash({ section: 'runtime', tab: 'network' }),
  open_account: settingsHash({ section: 'account', tab: 'official' }),
  open_providers: settingsHash({ section: 'account', tab: 'providers' }),
  open_permissions: settingsHash({ section: 'general', tab: 'permissions' }),
  open_extensions: settingsHash({ section: 'extensions', tab: 'plugins' }),
  open_mcp: settingsHash({ section: 'extensions', tab: 'mcp' }),
  open_doctor: settingsHash({ section: 'runtime', tab: 'cli' }),
};

export interface ActionDeps {
  sessionStore: Store<StoreState, Action>;
  project: Project | null;
  report(e: unknown): void;
  t(key: MessageKey, params?: Params): string;
  navigate(hash: string): void;
  select(id: string | null): void;
  /** `accept` checks the chosen folder before the chooser closes: a text keeps it open, shown. */
  pickFolder(title: string, accept?: (path: string) => Promise<string | null>): Promise<string | null>;
  reloadProjects(): Promise<void>;
  added(row: SessionRow): void;
  sendNow(text: string, sessionId: string): Promise<unknown>;
}

export function useWorkbenchActions(d: ActionDeps) {
  const { sessionStore, project, report, t, navigate, select, pickFolder, reloadProjects, added, sendNow } = d;
  const { dispatch, get } = sessionStore;
  // the compaction the user started last, for the marker that reports it
  const compactStartedRef = useRef<CompactStart | null>(null);
  const compactStarted = useCallback(() => compactStartedRef.current, []);

  const stop = useCallback(() => {
    const id = get().viewed;
    if (!id) return;
    dispatch({ type: 'stop', sessionId: id });
    sessionStop(id).catch(report);
  }, [dispatch, get, report]);

  const reconnect = useCallback(() => {
    // a new chat whose first send failed is retried in the chat made for that message; the live
    // chat whose agent exited is attached again with the options it was connected with
    const id = get().viewed ?? get().error?.sessionId ?? null;
    dispatch({ type: 'error', error: null });
    sessionReconnect(id, project?.path ?? null).then(
      (state) => {
        if (!state?.sessionId) return;
        dispatch({ type: 'state', sessionId: state.sessionId, state: state.state, now: Date.now() });
        // a connect that failed again answers its cause in the state: the deck shows it again
        if (state.state === 'disconnected' && state.lastError) dispatch({ type: 'error', error: { sessionId: state.sessionId, source: state.lastError } });
      },
      (e: unknown) => dispatch({ type: 'error', error: { sessionId: id, source: e } }),
    );
  }, [dispatch, get, project]);

  // the host's folder dialog adds what it picked; without one the page's chooser opens, and a
  // path the host refuses keeps it open with the reason
  const addProject = useCallback(async (): Promise<AddProjectOutcome | null> => {
    try {
      const row = await projectAddDialog();
      await reloadProjects();
      return row ? { ok: true, project: row } : null;
    } catch (e) {
      if (!isDialogUnavailable(e)) {
        report(e);
        return null;
      }
    }
    const added: { project: Project | null } = { project: null };
    await pickFolder(t('folder.addProjectTitle'), async (path) => {
      dispatch({ type: 'opening', sessionId: '' });
      const outcome = await addProjectAt(path);
      if (!outcome.ok) dispatch({ type: 'opening', sessionId: null });
      if (!outcome.ok) return spoken(t, outcome.refusal);
      added.project = outcome.project;
      return null;
    });
    if (!added.project) return null;
    await reloadProjects();
    return { ok: true, project: added.project };
  }, [dispatch, pickFolder, reloadProjects, report, t]);

  const onDeckAction = useCallback(
    (action: ErrorAction) => {
      if (action === 'reconnect') return reconnect();
      dispatch({ type: 'error', error: null });
      const page = DECK_PAGES[action];
      if (page) return navigate(page);
      if (action === 'trust_project' && project) {
        projectTrust(project.id).then(reloadProjects, report);
      } else if (action === 'relocate_project' || action === 'add_project') {
        void addProject();
      } else if (action === 'cancel_turn') {
        stop();
      }
    },
    [addProject, dispatch, navigate, project, reconnect, reloadProjects, report, stop],
  );

  const confirmCompact = useCallback(
    async (note: string): Promise<string | null> => {
      const id = get().viewed;
      if (!id) return t('compact.connectFailed');
      try {
        const state = get().live[id]?.state;
        if (!state || state === 'idle' || state === 'disconnected') await sessionConnect({ sessionId: id, projectPath: project?.path ?? null });
      } catch {
        return t('compact.connectFailed');
      }
      compactStartedRef.current = { sessionId: id, tokens: get().usage[id]?.totalTokens ?? null, at: Date.now() };
      try {
        await sendNow(compactMessage(note), id);
        return null;
      } catch (e) {
        return errorText(e);
      }
    },
    [get, project, sendNow, t],
  );

  // From an add of a project until its chat shows (the sidebar's add opens it, `newChatIn`), the
  // composer takes nothing: a message typed meanwhile would go to the chat shown before.
  const addProjectPath = useCallback(
    async (path: string) => {
      dispatch({ type: 'opening', sessionId: '' });
      const outcome = await addProjectAt(path);
      if (outcome.ok) await reloadProjects();
      else dispatch({ type: 'opening', sessionId: null });
      return outcome;
    },
    [dispatch, reloadProjects],
  );
  // a chat made by an earlier press and never sent to is opened again: untouched chats do not pile up
  const newChatIn = useCallback(
    (projectId: string) =>
      newChatOf(projectId, added).then(
        (id) => {
          dispatch({ type: 'opening', sessionId: id });
          select(id);
        },
        (e: unknown) => {
          dispatch({ type: 'opening', sessionId: null });
          report(e);
        },
      ),
    [added, dispatch, report, select],
  );
  const trustProject = useCallback((id: string) => projectTrust(id).then(reloadProjects, report), [reloadProjects, report]);
  const openLink = useCallback((url: string) => void openExternalUrl(url).catch((e: unknown) => report(new NoticeWords('chat.openLinkFailed', { message: errorText(e) }))), [report]);
  // a chat chosen on a page that hides the chat pane (kanban, tasks) opens in the chat pane
  const openFromPane = useCallback(
    (id: string | null) => {
      if (/^#\/?(kanban|automations|doctor|settings)/.test(window.location.hash)) navigate('#/workbench');
      select(id);
    },
    [navigate, select],
  );

  return { compactStarted, stop, reconnect, addProject, onDeckAction, confirmCompact, addProjectPath, newChatIn, trustProject, openLink, openFromPane };
}
