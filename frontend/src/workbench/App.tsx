import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  desktopNotifyShow,
  openExternalUrl,
  projectAdd,
  projectAddDialog,
  projectTrust,
  sessionConnect,
  sessionCreate,
  sessionGetState,
  sessionMessages,
  sessionPendingAskUser,
  sessionPendingPermission,
  sessionStop,
  settingsGet,
  settingsSet,
  type SessionState,
} from '../api/session';
import { BootGate } from '../BootGate';
import { errorText } from '../host/errors';
import { invoke, isDesktopShell, isMirrorClient, watchHostLink, windowLabel } from '../host';
import { useT } from '../i18n/react';
import { readLastSettingsRoute, settingsHash } from '../routes/settings';
import { parseWorkbenchRoute, type WorkbenchRoute } from '../routes/workbench';
import { HostLostBanner, Toast, useErrorMessage } from './Banners';
import { ChatPane, useComposerChoices } from './ChatPane';
import { CompactDialog, compactMessage } from './CompactDialog';
import { FolderChooser } from './FolderChooser';
import { SearchDialog } from './SearchDialog';
import { RewindDialog } from './RewindDialog';
import { SessionOptionsDialog } from './SessionOptionsDialog';
import { CliSessionsDialog } from './CliSessionsDialog';
import { isDialogUnavailable } from './folderChooser';
import { firstViewed, readShown, restoreShown, writeShown } from './restore';
import { useConfirm } from './Confirm';
import type { ErrorAction } from './errorDeck';
import { createStore, reader, useStoreState, valueStore } from './externalStore';
import { deliver, mayNotify, withUnread, type NotifyRequest } from './notify';
import * as prefs from './prefs';
import { subscribeSessionEvents, windowFocused } from './sessionEvents';
import { initialStore, isBusy, reduce } from './sessionStore';
import { SettingsOverlay } from './SettingsOverlay';
import { GitPanel } from '../git/GitPanel';
import { DoctorView } from '../diagnostics/DoctorView';
import { EvidencePanel } from '../diagnostics/EvidencePanel';
import { BottomTerminal } from '../terminal/BottomTerminal';
import { SideBrowserPanel } from '../terminal/SideBrowserPanel';
import { SideWorkbench } from '../sideworkbench/SideWorkbench';
import { WorkbenchOverlays } from '../onboarding/WorkbenchOverlays';
import { useRememberLastSession } from '../agenthooks/rememberLastSession';
import { useDesktopSync } from '../desktop/useDesktopSync';
import { Sidebar } from './Sidebar';
import { useNotices } from './useNotices';
import { useSendQueue } from './useSendQueue';
import { useProjectActions, useSessionActions, useSessionList } from './useSessionList';
import { useSkills } from './useSkills';
import { TasksEntry } from '../tasks/TasksEntry';

const AutomationsView = lazy(() => import('../automations/AutomationsView').then((m) => ({ default: m.AutomationsView })));
const KanbanBoardPage = lazy(() => import('../tasks/KanbanBoardPage'));

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function currentRoute(): WorkbenchRoute {
  return parseWorkbenchRoute(window.location.hash, readLastSettingsRoute(storage()));
}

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

/** The workbench: which chat is shown, and where the sidebar, the panes and the dialogs stand. */
export default function App() {
  const t = useT();
  const errorMessage = useErrorMessage();
  const bootHash = useRef(window.location.hash);
  const routeSeen = useRef(false);
  const [route, setRoute] = useState<WorkbenchRoute>(currentRoute);
  const [sessionStore] = useState(() => {
    const first = firstViewed(route);
    return createStore(reduce, { ...initialStore, viewed: first, loading: first !== null });
  });
  const store = useStoreState(sessionStore);
  const { dispatch, get } = sessionStore;
  const [settingsStore] = useState(() => valueStore<Record<string, unknown>>({}));
  const settings = useStoreState(settingsStore);
  const [settingsRead, setSettingsRead] = useState(false);
  const { notices, toast, report, dismiss, showToast } = useNotices(route.kind === 'invalid-session' ? [t('session.invalidLink')] : []);
  const list = useSessionList(report);
  const { projects, sessions, reloadProjects, reloadSessions } = list;
  const booting = list.booting || !settingsRead;
  const [unread, setUnread] = useState<string[]>(prefs.readUnread);
  const [muted, setMuted] = useState<string[]>(prefs.readMuted);
  const [compactOpen, setCompactOpen] = useState(false);
  // the sidebar as a drawer on a narrow window
  const [drawer, setDrawer] = useState(false);
  const workbenchRef = useRef<HTMLDivElement | null>(null);
  // a side panel drawn over the chat leaves the panels and rails still in their columns in view
  useEffect(() => {
    const el = workbenchRef.current;
    if (!el) return;
    const opened = new Set<Element>();
    const update = () => {
      const asides = Array.from(el.children).filter((c): c is HTMLElement => c instanceof HTMLElement && c.tagName === 'ASIDE' && !c.classList.contains('sidebar'));
      const over = asides.filter((c) => getComputedStyle(c).position === 'fixed');
      let right = asides.filter((c) => !over.includes(c)).reduce((sum, c) => sum + c.getBoundingClientRect().width, 0);
      // panels drawn over the chat stand side by side, the last one nearest the columns, and leave
      // the sidebar free where the window has room for it
      const sidebar = el.querySelector<HTMLElement>(':scope > .sidebar');
      const free = window.innerWidth - (sidebar && getComputedStyle(sidebar).position !== 'fixed' ? sidebar.getBoundingClientRect().width : 0);
      // the panel opened last is drawn over the others
      for (const panel of asides) {
        const open = panel.classList.contains('open');
        if (open && !opened.has(panel)) {
          opened.add(panel);
          for (const other of asides) other.style.setProperty('--overlay-z', other === panel ? '8' : '7');
        } else if (!open) opened.delete(panel);
      }
      for (const panel of over.reverse()) {
        const width = Math.max(280, Math.min(420, free - right));
        const at = Math.max(0, Math.min(right, free - width));
        panel.style.setProperty('--overlay-right', `${at}px`);
        panel.style.setProperty('--overlay-width', `${Math.min(width, window.innerWidth)}px`);
        right = at + width;
      }
    };
    update();
    const observer = new MutationObserver(update);
    observer.observe(el, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
    window.addEventListener('resize', update);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', update);
    };
  }, [booting]);
  const [confirmElement, ask] = useConfirm();
  const [linkDown, setLinkDown] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [rewindOf, setRewindOf] = useState<string | null>(null);
  const [cliOpen, setCliOpen] = useState(false);
  const [folderPick, setFolderPick] = useState<{ title: string; answer(path: string | null): void } | null>(null);
  const choices = useComposerChoices();
  // the event handlers' own memory between events, nothing that renders
  const lastReported = useRef<Record<string, SessionState>>({});
  const compactStarted = useRef<{ sessionId: string; tokens: number | null; at: number } | null>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        setSearchOpen(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  /** The page's own folder chooser, for shells without a folder dialog. */
  const pickFolder = useCallback(
    (title: string) =>
      new Promise<string | null>((resolve) =>
        setFolderPick({
          title,
          answer: (path) => {
            setFolderPick(null);
            resolve(path);
          },
        }),
      ),
    [],
  );

  const viewed = store.viewed;
  const viewedNow = useCallback(() => get().viewed, [get]);

  const markUnread = useCallback((sessionId: string) => {
    const next = withUnread(prefs.readUnread(), sessionId);
    if (next.length !== prefs.readUnread().length) prefs.writeJson(prefs.KEYS.unread, next);
    setUnread(next);
  }, []);

  const loadTranscript = useCallback(
    (id: string, keepStreaming = false) => {
      sessionMessages(id).then(
        (rows) => dispatch({ type: 'loaded', sessionId: id, rows, keepStreaming }),
        (e: unknown) => {
          dispatch({ type: 'loaded', sessionId: id, rows: [] });
          report(e);
        },
      );
    },
    [dispatch, report],
  );

  /** Shows the chat's live state and waiting gates as the host has them now. */
  const restoreLive = useCallback(
    (id: string) => {
      void restoreShown(
        id,
        { getState: sessionGetState, pendingPermission: sessionPendingPermission, pendingQuestion: sessionPendingAskUser },
        Date.now(),
      ).then((actions) => {
        if (get().viewed !== id) return;
        actions.forEach(dispatch);
      });
    },
    [dispatch, get],
  );

  const viewSession = useCallback(
    (id: string | null) => {
      dispatch({ type: 'view', sessionId: id });
      if (id) {
        loadTranscript(id);
        if (!get().live[id]) restoreLive(id);
        const unreadNow = prefs.readUnread();
        if (unreadNow.includes(id)) {
          const next = unreadNow.filter((x) => x !== id);
          prefs.writeJson(prefs.KEYS.unread, next);
          setUnread(next);
        }
      }
    },
    [dispatch, get, loadTranscript, restoreLive],
  );

  const notify = useCallback(
    (req: NotifyRequest, kind: 'turn' | 'gate') => {
      const s = settingsStore.get();
      if (kind === 'turn' && s.notifyOnTurnDone === false) return;
      if (kind === 'gate' && s.notifyOnPermission === false) return;
      if (!mayNotify(req, { quiet: prefs.readQuiet(), now: new Date(), muted: prefs.readMuted(), focused: windowFocused() })) return;
      if (prefs.readSound()) prefs.playTone();
      void deliver(req, {
        desktopShell: isDesktopShell(),
        host: (title, body, sessionId) => desktopNotifyShow(title, body, sessionId),
        shell: (title, body, sessionId) =>
          invoke('plugin:notification|notify', { options: { title, body, silent: false, extra: { sessionId } } }),
        web: (title, body, tag, sessionId) => {
          const n = new Notification(title, { body, tag });
          n.onclick = () => {
            window.focus();
            if (sessionId) viewSession(sessionId);
          };
        },
        webPermitted: () => typeof Notification !== 'undefined' && Notification.permission === 'granted',
      });
    },
    [settingsStore, viewSession],
  );

  // ---- start-up -------------------------------------------------------------------------
  useEffect(() => {
    let alive = true;
    settingsGet()
      .then(
        (value) => alive && settingsStore.set(value),
        () => undefined,
      )
      .finally(() => alive && setSettingsRead(true));
    // a store file that did not parse was set aside at start-up: the user hears of it once
    invoke<string | null>('store_take_quarantine').then(
      (path) => alive && typeof path === 'string' && path && report(t('store.quarantined', { path })),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [report, settingsStore, t]);

  useEffect(() => {
    const id = get().viewed;
    if (!id) return;
    loadTranscript(id, true);
    restoreLive(id);
  }, [get, loadTranscript, restoreLive]);

  // the main window remembers the chat it shows, so that a reload opens it again
  useEffect(() => {
    const label = windowLabel();
    if (label === null || label === 'main') writeShown(viewed);
  }, [viewed]);

  // a remembered chat that is gone (deleted meanwhile) is not shown
  useEffect(() => {
    if (booting || !viewed || sessions.some((s) => s.id === viewed)) return;
    if (viewed === readShown() && route.kind !== 'session') dispatch({ type: 'view', sessionId: null });
    // only at start-up: a new chat is viewed before the list names it
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [booting]);

  const projectOfViewed = useMemo(() => {
    const meta = sessions.find((s) => s.id === viewed);
    return projects.find((p) => p.id === meta?.projectId) ?? null;
  }, [sessions, projects, viewed]);

  const skills = useSkills(projectOfViewed, !booting);

  useEffect(() => {
    const onChange = () => {
      setUnread(prefs.readUnread());
      setMuted(prefs.readMuted());
    };
    const names = [prefs.KEYS.unread[1], prefs.KEYS.mute[1], 'storage'];
    names.forEach((n) => window.addEventListener(n, onChange));
    return () => names.forEach((n) => window.removeEventListener(n, onChange));
  }, []);

  // ---- routes ---------------------------------------------------------------------------
  useEffect(() => {
    const onHash = () => {
      const next = currentRoute();
      setRoute(next);
      if (next.kind === 'session') viewSession(next.sessionId);
      else if (next.kind === 'invalid-session') report(t('session.invalidLink'));
    };
    window.addEventListener('hashchange', onHash);
    // a link followed between the first render and this subscription would otherwise be lost
    if (!routeSeen.current) {
      routeSeen.current = true;
      if (window.location.hash !== bootHash.current) onHash();
    }
    return () => window.removeEventListener('hashchange', onHash);
  }, [viewSession, report, t]);

  const navigate = useCallback((hash: string) => {
    window.location.hash = hash;
  }, []);

  const closeSettings = useCallback(() => {
    window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
    setRoute({ kind: 'chat' });
  }, []);

  const select = useCallback(
    (id: string | null) => {
      setDrawer(false);
      viewSession(id);
      if (window.location.hash.startsWith('#/session/')) {
        window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
        setRoute({ kind: 'chat' });
      }
    },
    [viewSession],
  );
  useRememberLastSession(viewed, sessions, select);

  // ---- sending and the queue ------------------------------------------------------------
  const queue = useSendQueue({
    store: sessionStore,
    state: store,
    ready: !booting && !linkDown,
    reloadSessions,
    patchSession: list.patched,
    report,
    showToast,
    ask,
    t,
  });
  const { sendNow, events: queueEvents } = queue;

  // ---- the host going away and coming back -------------------------------------------------
  useEffect(() => watchHostLink((state) => setLinkDown(state === 'down')), []);
  // what the page shows is read again once the host is back
  const wasDown = useRef(false);
  useEffect(() => {
    if (linkDown) wasDown.current = true;
    else if (wasDown.current && !booting) {
      wasDown.current = false;
      void reloadProjects();
      void reloadSessions();
      const id = get().viewed;
      if (id) {
        loadTranscript(id, true);
        restoreLive(id);
      }
    }
  }, [booting, get, linkDown, loadTranscript, reloadProjects, reloadSessions, restoreLive]);

  // ---- the host's events ----------------------------------------------------------------
  const { reload: reloadSkills } = skills;
  const { setSessions } = list;
  useEffect(
    () =>
      subscribeSessionEvents({
        dispatch,
        storeRef: reader(get),
        settingsRef: reader(settingsStore.get),
        queuesRef: queueEvents.queuesRef,
        lastReported,
        compactStarted,
        reloadSkillsRef: { current: reloadSkills },
        setQueues: queueEvents.setQueues,
        setSessions,
        setHeld: queueEvents.setHeld,
        t,
        ask,
        errorMessage,
        loadTranscript,
        markUnread,
        navigate,
        notify,
        reloadSessions,
        report,
        showToast,
        viewSession,
      }),
    [ask, dispatch, errorMessage, get, loadTranscript, markUnread, navigate, notify, queueEvents, reloadSessions, reloadSkills, report, setSessions, settingsStore, showToast, t, viewSession],
  );

  // ---- actions --------------------------------------------------------------------------
  const stop = useCallback(() => {
    const id = get().viewed;
    if (!id) return;
    dispatch({ type: 'stop', sessionId: id });
    sessionStop(id).catch(report);
  }, [dispatch, get, report]);

  const reconnect = useCallback(() => {
    const id = get().viewed;
    dispatch({ type: 'error', error: null });
    sessionConnect({ sessionId: id, projectPath: projectOfViewed?.path ?? null }).then(
      (state) => state?.sessionId && dispatch({ type: 'state', sessionId: state.sessionId, state: state.state, now: Date.now() }),
      (e: unknown) => dispatch({ type: 'error', error: { sessionId: id, source: e } }),
    );
  }, [dispatch, get, projectOfViewed]);

  const addProject = useCallback(() => {
    projectAddDialog().then(reloadProjects, (e: unknown) => {
      if (!isDialogUnavailable(e)) return report(e);
      void pickFolder(t('folder.addProjectTitle')).then((path) => {
        if (path) void projectAdd(path, false).then(reloadProjects, report);
      });
    });
  }, [pickFolder, reloadProjects, report, t]);

  const onDeckAction = useCallback(
    (action: ErrorAction) => {
      if (action === 'reconnect') return reconnect();
      dispatch({ type: 'error', error: null });
      const page = DECK_PAGES[action];
      if (page) return navigate(page);
      if (action === 'trust_project' && projectOfViewed) {
        projectTrust(projectOfViewed.id).then(reloadProjects, report);
      } else if (action === 'relocate_project' || action === 'add_project') {
        addProject();
      } else if (action === 'cancel_turn') {
        stop();
      }
    },
    [addProject, dispatch, navigate, projectOfViewed, reconnect, reloadProjects, report, stop],
  );

  const openRewind = useCallback((id: string) => setRewindOf(id), []);
  const [optionsOf, setOptionsOf] = useState<string | null>(null);
  const openOptions = useCallback((id: string) => setOptionsOf(id), []);
  const sessionActions = useSessionActions({ list, report, ask, t, viewed: viewedNow, viewSession, openRewind, openOptions });
  const projectActions = useProjectActions({ list, report, ask, t, viewSession });

  const setSetting = useCallback(
    (key: string, value: string) => {
      settingsGet()
        .then((current) => {
          const next = { ...current, [key]: value };
          settingsStore.set(next);
          return settingsSet(next);
        })
        .catch(report);
    },
    [report, settingsStore],
  );

  const confirmCompact = useCallback(
    async (note: string): Promise<string | null> => {
      const id = get().viewed;
      if (!id) return t('compact.connectFailed');
      try {
        const state = get().live[id]?.state;
        if (!state || state === 'idle' || state === 'disconnected') await sessionConnect({ sessionId: id, projectPath: projectOfViewed?.path ?? null });
      } catch {
        return t('compact.connectFailed');
      }
      compactStarted.current = { sessionId: id, tokens: get().usage[id]?.totalTokens ?? null, at: Date.now() };
      try {
        await sendNow(compactMessage(note), id);
        return null;
      } catch (e) {
        return errorText(e);
      }
    },
    [get, projectOfViewed, sendNow, t],
  );

  // ---- render ---------------------------------------------------------------------------
  const focusMessageId = route.kind === 'session' ? (route.messageId ?? null) : null;
  const hasSessions = useMemo(() => sessions.some((s) => !s.archived), [sessions]);
  // the sidebar renders again only when what it shows changes, not on every streamed chunk
  const busyKey = Object.entries(store.live)
    .filter(([, l]) => isBusy(l.state))
    .map(([id]) => id)
    .sort()
    .join('\n');
  const busyMap = useMemo(() => Object.fromEntries(busyKey ? busyKey.split('\n').map((id) => [id, true]) : []), [busyKey]);
  const planPending = useMemo(() => {
    const out: Record<string, boolean> = {};
    for (const [id, p] of Object.entries(store.plan)) if (p.waiting && p.rpcId != null) out[id] = true;
    return out;
  }, [store.plan]);
  const addProjectPath = useCallback((path: string) => projectAdd(path, false).then(reloadProjects, report), [reloadProjects, report]);
  const { added } = list;
  const newChatIn = useCallback(
    (projectId: string) =>
      sessionCreate(projectId).then((row) => {
        added(row);
        select(row.id);
      }, report),
    [added, report, select],
  );
  const trustProject = useCallback((id: string) => projectTrust(id).then(reloadProjects, report), [reloadProjects, report]);
  const openSettings = useCallback(() => navigate('#/settings'), [navigate]);
  const openSearch = useCallback(() => setSearchOpen(true), []);
  const openCompact = useCallback(() => setCompactOpen(true), []);
  // a chat chosen on a page that hides the chat pane (kanban, tasks) opens in the chat pane
  const openFromPane = useCallback(
    (id: string | null) => {
      if (/^#\/?(kanban|automations|doctor|settings)/.test(window.location.hash)) navigate('#/workbench');
      select(id);
    },
    [navigate, select],
  );
  const openLink = useCallback((url: string) => void openExternalUrl(url).catch((e: unknown) => report(t('chat.openLinkFailed', { message: errorText(e) }))), [report, t]);

  useDesktopSync({ sessions, viewed, busy: busyMap });

  if (booting) return <BootGate />;

  const viewedState = viewed ? (store.live[viewed]?.state ?? null) : null;
  let pane;
  if (route.kind === 'automations') pane = <AutomationsView onBack={closeSettings} />;
  else if (route.kind === 'kanban') pane = <KanbanBoardPage store={store} sessions={sessions} projects={projects} onOpen={openFromPane} onBack={closeSettings} />;
  else if (route.kind === 'doctor') pane = <DoctorView />;
  else
    pane = (
      <ChatPane
        store={sessionStore}
        state={store}
        title={sessions.find((x) => x.id === viewed)?.title ?? null}
        hasSessions={hasSessions}
        focusMessageId={focusMessageId}
        project={projectOfViewed}
        unsent={queue.unsent}
        skills={skills.skills}
        skillsLoading={skills.loading}
        reloadSkills={skills.reload}
        queue={queue.controls}
        choices={choices}
        send={queue.send}
        stop={stop}
        onDeckAction={onDeckAction}
        onOpenLink={openLink}
        showToast={showToast}
        settings={settingsStore}
        openCompact={openCompact}
        openSearch={openSearch}
        exportChat={(id) => sessionActions.exportChat(id, sessions.find((x) => x.id === id)?.title ?? '')}
        viewSession={viewSession}
        navigate={navigate}
        ask={ask}
      />
    );

  // the mirror serves no git or file access: its panels are not shown there
  const mirror = isMirrorClient();
  return (
    <div ref={workbenchRef} className={drawer ? 'workbench drawer-open' : 'workbench'}>
      <button
        type="button"
        className="drawer-toggle"
        aria-label={drawer ? t('layout.closeSidebar') : t('layout.openSidebar')}
        aria-expanded={drawer}
        data-testid="drawer-toggle"
        onClick={() => setDrawer(!drawer)}
      >
        ☰
      </button>
      {drawer && <button type="button" className="drawer-scrim" aria-label={t('layout.closeSidebar')} onClick={() => setDrawer(false)} />}
      <Sidebar
        projects={projects}
        sessions={sessions}
        selectedId={viewed}
        unread={unread}
        muted={muted}
        busy={busyMap}
        planPending={planPending}
        actions={sessionActions}
        onSelect={openFromPane}
        onAddProject={addProject}
        onAddProjectPath={addProjectPath}
        onNewChatIn={newChatIn}
        onTrustProject={trustProject}
        onOpenSettings={openSettings}
        onSearch={openSearch}
        onCliSessions={() => setCliOpen(true)}
        projectActions={projectActions}
      />
      <div className="workbench-main">
        <TasksEntry store={store} sessions={sessions} projects={projects} open={openFromPane} navigate={navigate} />
        {linkDown && <HostLostBanner />}
        {notices.length > 0 && (
          <div className="banners">
            {notices.map((e) => (
              <div key={e.id} className="error-banner" role="alert" data-testid="notice-banner">
                <span>{e.text}</span>
                <button type="button" className="link-button" onClick={() => dismiss(e.id)}>
                  {t('common.dismiss')}
                </button>
              </div>
            ))}
          </div>
        )}
        <Suspense fallback={null}>{pane}</Suspense>
        {(route.kind === 'chat' || route.kind === 'session') && <BottomTerminal sessionId={viewed} project={projectOfViewed} />}
      </div>
      {(route.kind === 'chat' || route.kind === 'session') && (
        <>
          {!mirror && <GitPanel sessionId={viewed} project={projectOfViewed} />}
          <SideBrowserPanel sessionId={viewed} project={projectOfViewed} />
          <EvidencePanel sessionId={viewed} project={projectOfViewed} />
          {!mirror && <SideWorkbench sessionId={viewed} project={projectOfViewed} />}
        </>
      )}
      <WorkbenchOverlays sessions={sessions} projects={projects} open={select} navigate={navigate} />
      {compactOpen && (
        <CompactDialog
          busy={isBusy(viewedState)}
          mode={String(settings.compactionMode ?? 'summary')}
          detail={String(settings.compactionDetail ?? 'verbose')}
          onSetting={setSetting}
          onConfirm={confirmCompact}
          onClose={() => setCompactOpen(false)}
        />
      )}
      {cliOpen && (
        <CliSessionsDialog
          ask={(body, button) => ask({ body, button })}
          onImported={() => void reloadSessions()}
          onOpen={(id) => {
            setCliOpen(false);
            void reloadSessions();
            select(id);
          }}
          onClose={() => setCliOpen(false)}
        />
      )}
      {optionsOf && sessions.some((x) => x.id === optionsOf) && (
        <SessionOptionsDialog
          session={sessions.find((x) => x.id === optionsOf)!}
          onSaved={() => void reloadSessions()}
          onClose={() => setOptionsOf(null)}
        />
      )}
      {rewindOf && (
        <RewindDialog
          sessionId={rewindOf}
          live={!!store.live[rewindOf] && !['idle', 'disconnected'].includes(String(store.live[rewindOf]?.state))}
          ask={(body, button) => ask({ body, button })}
          onDone={() => {
            const id = rewindOf;
            setRewindOf(null);
            showToast(t('rewind.done'), 2400);
            if (get().viewed === id) loadTranscript(id);
            void reloadSessions();
          }}
          onClose={() => setRewindOf(null)}
        />
      )}
      {confirmElement}
      {searchOpen && (
        <SearchDialog
          onOpen={(id) => {
            setSearchOpen(false);
            select(id);
          }}
          onClose={() => setSearchOpen(false)}
        />
      )}
      {folderPick && <FolderChooser title={folderPick.title} onChoose={(p) => folderPick.answer(p)} onCancel={() => folderPick.answer(null)} />}
      {toast && <Toast key={toast.id} text={toast.text} />}
      {route.kind === 'settings' && <SettingsOverlay route={route} onNavigate={navigate} onClose={closeSettings} sessionId={viewed} />}
    </div>
  );
}
