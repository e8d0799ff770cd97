import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react';
import type { Attachment } from '../files/mediaApi';
import {
  composerPrefsSetMode,
  desktopNotifyShow,
  openExternalUrl,
  projectAdd,
  projectAddDialog,
  projectsList,
  projectTrust,
  sessionConnect,
  sessionCreate,
  sessionDelete,
  sessionGetState,
  sessionMessages,
  sessionPendingAskUser,
  sessionPendingPermission,
  sessionRename,
  sessionSend,
  sessionSetArchived,
  sessionSetPinned,
  sessionAutoTitle,
  sessionsList,
  sessionStop,
  settingsGet,
  settingsSet,
  skillsList,
  type Project,
  type SessionMeta,
  type SessionState,
} from '../api/session';
import { BootGate } from '../BootGate';
import { errorText } from '../host/errors';
import { hostLinkState, invoke, isDesktopShell, watchHostLink, windowLabel } from '../host';
import { isConnectionLoss } from '../host/link';
import { useT } from '../i18n/react';
import { readLastSettingsRoute, settingsHash } from '../routes/settings';
import { parseWorkbenchRoute, sessionWindowTarget, type WorkbenchRoute } from '../routes/workbench';
import { ErrorBanner, RetryNotice, StallBanner, Toast, useErrorMessage } from './Banners';
import { ChatView } from './ChatView';
import { CompactDialog, compactMessage } from './CompactDialog';
import { Composer } from './Composer';
import { ModelPicker } from './ModelPicker';
import { FolderChooser } from './FolderChooser';
import { SearchDialog } from './SearchDialog';
import { RewindDialog } from './RewindDialog';
import { CliSessionsDialog } from './CliSessionsDialog';
import { base64Utf8, chatMarkdown, downloadText, exportFileName } from './chatExport';
import { isDialogUnavailable } from './folderChooser';
import { readShown, restoreShown, writeShown } from './restore';
import { useQueueControls } from './queueControls';
import { useConfirm } from './Confirm';
import { withCause, type ErrorAction } from './errorDeck';
import { deliver, mayNotify, withUnread, type NotifyRequest } from './notify';
import * as prefs from './prefs';
import { PermissionBar, PlanBar, QuestionForm } from './Prompts';
import * as Q from './sendQueue';
import { subscribeSessionEvents, windowFocused } from './sessionEvents';
import { initialStore, isBusy, reduce, type Entry } from './sessionStore';
import { SettingsOverlay } from './SettingsOverlay';
import { GitPanel } from '../git/GitPanel';
import { DoctorView } from '../diagnostics/DoctorView';
import { EvidencePanel } from '../diagnostics/EvidencePanel';
import { BottomTerminal } from '../terminal/BottomTerminal';
import { SideBrowserPanel } from '../terminal/SideBrowserPanel';
import { useRememberLastSession } from '../agenthooks/rememberLastSession';
import { useDesktopSync } from '../desktop/useDesktopSync';
import { Sidebar, type ProjectActions, type SessionActions } from './Sidebar';
import { skillEntries, type SlashEntry } from './slash';
import { runSlashAction } from './slashActions';

const AutomationsPage = lazy(() => import('./Panes').then((m) => ({ default: m.AutomationsPage })));
const KanbanBoardPage = lazy(() => import('./Panes').then((m) => ({ default: m.KanbanBoardPage })));

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

const NO_ITEMS: Q.QueueItem[] = [];

function currentRoute(): WorkbenchRoute {
  return parseWorkbenchRoute(window.location.hash, readLastSettingsRoute(storage()));
}

/** The chat to show first: the one the route names, else (main window) the one shown before the reload. */
function firstViewed(route: WorkbenchRoute): string | null {
  const target = sessionWindowTarget(route, windowLabel());
  if (target) return target;
  const label = windowLabel();
  return (label === null || label === 'main') && (route.kind === 'chat' || route.kind === 'settings') ? readShown() : null;
}


export default function App() {
  const t = useT();
  const errorMessage = useErrorMessage();
  const bootHash = useRef(window.location.hash);
  const routeSeen = useRef(false);
  const [route, setRoute] = useState<WorkbenchRoute>(currentRoute);
  const [booting, setBooting] = useState(true);
  const [projects, setProjects] = useState<Project[]>([]);
  const [sessions, setSessions] = useState<SessionMeta[]>([]);
  const [store, dispatch] = useReducer(reduce, initialStore, (s) => {
    const first = firstViewed(route);
    return { ...s, viewed: first, loading: first !== null };
  });
  const [notices, setNotices] = useState<{ id: number; text: string }[]>(() =>
    route.kind === 'invalid-session' ? [{ id: 0, text: t('session.invalidLink') }] : [],
  );
  const [toast, setToast] = useState<{ text: string; id: number } | null>(null);
  const [sending, setSending] = useState(false);
  const [draftEcho, setDraftEcho] = useState<Entry | null>(null);
  const [queues, setQueues] = useState<Q.Queues>({});
  const [held, setHeld] = useState<Record<string, boolean>>({});
  const [unread, setUnread] = useState<string[]>(prefs.readUnread);
  const [muted, setMuted] = useState<string[]>(prefs.readMuted);
  const [skills, setSkills] = useState<SlashEntry[]>([]);
  const [skillsLoading, setSkillsLoading] = useState(true);
  const [compactOpen, setCompactOpen] = useState(false);
  const [settings, setSettings] = useState<Record<string, unknown>>({});
  const [confirmElement, ask] = useConfirm();
  const [linkDown, setLinkDown] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [rewindOf, setRewindOf] = useState<string | null>(null);
  const [cliOpen, setCliOpen] = useState(false);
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
  const [unsent, setUnsent] = useState<prefs.Unsent[]>(prefs.readUnsent);
  const [folderPick, setFolderPick] = useState<{ title: string; answer(path: string | null): void } | null>(null);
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
  const [composerMode, setComposerMode] = useState<'agent' | 'plan'>('agent');
  const [composerModel, setComposerModel] = useState<string | null>(null);
  const [modelRevision, setModelRevision] = useState(0);
  const [goal, setGoal] = useState(false);
  const goalRef = useRef(goal);
  const [timeouts, setTimeouts] = useState(() => ({ permission: prefs.readPermissionTimeout(), ask: prefs.readAskTimeout() }));

  const storeRef = useRef(store);
  const queuesRef = useRef(queues);
  const settingsRef = useRef(settings);
  const heldRef = useRef(held);
  // handlers that outlive a render read the committed values
  useLayoutEffect(() => {
    storeRef.current = store;
    queuesRef.current = queues;
    settingsRef.current = settings;
    heldRef.current = held;
    goalRef.current = goal;
  });
  const inFlight = useRef(new Set<string>());
  const lastReported = useRef<Record<string, SessionState>>({});
  const noticeSeq = useRef(1);
  const toastTimer = useRef<number | undefined>(undefined);
  const compactStarted = useRef<{ sessionId: string; tokens: number | null; at: number } | null>(null);

  const viewed = store.viewed;
  const live = viewed ? store.live[viewed] : undefined;
  const viewedState: SessionState | null = live?.state ?? null;

  const report = useCallback((error: unknown) => {
    noticeSeq.current += 1;
    const id = noticeSeq.current;
    setNotices((list) => [...list, { id, text: errorText(error) }]);
  }, []);

  const showToast = useCallback((text: string, ms: number) => {
    window.clearTimeout(toastTimer.current);
    noticeSeq.current += 1;
    setToast({ text, id: noticeSeq.current });
    toastTimer.current = window.setTimeout(() => setToast(null), ms);
  }, []);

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
    [report],
  );

  const reloadSessions = useCallback(() => sessionsList().then(setSessions, report), [report]);

  /** Shows the chat's live state and waiting gates as the host has them now. */
  const restoreLive = useCallback((id: string) => {
    void restoreShown(
      id,
      { getState: sessionGetState, pendingPermission: sessionPendingPermission, pendingQuestion: sessionPendingAskUser },
      Date.now(),
    ).then((actions) => {
      if (storeRef.current.viewed !== id) return;
      actions.forEach(dispatch);
    });
  }, []);

  const viewSession = useCallback(
    (id: string | null) => {
      dispatch({ type: 'view', sessionId: id });
      if (id) {
        setDraftEcho(null);
        loadTranscript(id);
        if (!storeRef.current.live[id]) restoreLive(id);
        const list = prefs.readUnread();
        if (list.includes(id)) {
          const next = list.filter((x) => x !== id);
          prefs.writeJson(prefs.KEYS.unread, next);
          setUnread(next);
        }
      }
    },
    [loadTranscript, restoreLive],
  );

  const notify = useCallback((req: NotifyRequest, kind: 'turn' | 'gate') => {
    const s = settingsRef.current;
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
  }, [viewSession]);

  // ---- start-up -------------------------------------------------------------------------
  useEffect(() => {
    let alive = true;
    Promise.allSettled([projectsList(), sessionsList(), settingsGet()]).then(([p, s, st]) => {
      if (!alive) return;
      if (p.status === 'fulfilled') setProjects(p.value);
      else report(p.reason);
      if (s.status === 'fulfilled') setSessions(s.value);
      else report(s.reason);
      if (st.status === 'fulfilled') setSettings(st.value);
      setBooting(false);
    });
    // a store file that did not parse was set aside at start-up: the user hears of it once
    invoke<string | null>('store_take_quarantine').then(
      (path) => alive && typeof path === 'string' && path && report(t('store.quarantined', { path })),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [report, t]);

  useEffect(() => {
    const id = storeRef.current.viewed;
    if (!id) return;
    loadTranscript(id, true);
    restoreLive(id);
  }, [loadTranscript, restoreLive]);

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

  const reloadSkills = useCallback(() => {
    skillsList(projectOfViewed?.path ?? null)
      .then(
        (rows) => setSkills(skillEntries(rows, (n) => t('slash.skillCount', { n }))),
        () => setSkills([]),
      )
      .finally(() => setSkillsLoading(false));
  }, [projectOfViewed, t]);
  useEffect(() => {
    if (!booting) reloadSkills();
  }, [booting, reloadSkills]);
  const reloadSkillsRef = useRef(reloadSkills);
  useLayoutEffect(() => {
    reloadSkillsRef.current = reloadSkills;
  });

  useEffect(() => {
    const onChange = () => {
      setUnread(prefs.readUnread());
      setMuted(prefs.readMuted());
      setTimeouts({ permission: prefs.readPermissionTimeout(), ask: prefs.readAskTimeout() });
    };
    const names = [prefs.KEYS.unread[1], prefs.KEYS.mute[1], prefs.KEYS.permissionTimeout[1], prefs.KEYS.askTimeout[1], 'storage'];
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
  /** Sends one message; answers whether anything was sent. */
  const sendNow = useCallback(
    async (text: string, sessionId: string | null, attachments: Attachment[] = []): Promise<boolean> => {
      const key = sessionId ?? Q.DRAFT_KEY;
      const localId = `local-${Date.now()}`;
      // The chat's first message titles it (a placeholder title only; the host decides).
      const first = !sessionId || !(storeRef.current.transcripts[sessionId] ?? []).some((m) => m.role === 'user');
      inFlight.current.add(key);
      setSending(true);
      if (sessionId) dispatch({ type: 'local_user', sessionId, text, id: localId });
      // a new chat has no transcript until the host has created it: the message shows meanwhile,
      // and stays shown when the send fails, so that it is not lost
      else setDraftEcho({ id: localId, role: 'user', content: text });
      try {
        const state = await sessionSend({ text, sessionId, attachments: attachments.length > 0 ? attachments : null });
        const id = state?.sessionId ?? null;
        if (first && id) {
          void sessionAutoTitle(id, text).then(
            (meta) => setSessions((list) => list.map((s) => (s.id === meta.id ? { ...s, title: meta.title } : s))),
            () => undefined,
          );
        }
        if (!sessionId && id) {
          setDraftEcho(null);
          dispatch({ type: 'view', sessionId: id, keep: true });
          dispatch({ type: 'local_user', sessionId: id, text, id: localId });
          dispatch({ type: 'state', sessionId: id, state: state.state, streamingMessageId: state.streamingMessageId, now: Date.now() });
          setQueues((q) => Q.adoptDraft(q, id));
          void reloadSessions();
        } else if (id && state?.state) {
          dispatch({ type: 'state', sessionId: id, state: state.state, streamingMessageId: state.streamingMessageId, now: Date.now() });
        }
        return id !== null;
      } finally {
        inFlight.current.delete(key);
        setSending(false);
      }
    },
    [reloadSessions],
  );

  const dropToast = useCallback(
    (dropped: number, ms = 3200) => {
      if (dropped > 0) showToast(t('queue.full', { max: Q.QUEUE_LIMIT, n: dropped }), ms);
    },
    [showToast, t],
  );

  const send = useCallback(
    (text: string, attachments: Attachment[] = []) => {
      const s = storeRef.current;
      const id = s.viewed;
      const key = id ?? Q.DRAFT_KEY;
      const route = Q.routeSend(id ? s.live[id]?.state : null);
      if (route === 'blocked') {
        showToast(t('queue.resolvePermission'), 2800);
        return false;
      }
      setHeld((h) => ({ ...h, [key]: false }));
      if (route === 'queue' || inFlight.current.has(key)) {
        const item: Q.QueueItem = { id: Q.newItemId(), storedDisplay: text, attachments, quotes: [], goalMode: goalRef.current, createdAt: Date.now() };
        const { queues: next, dropped } = Q.enqueue(queuesRef.current, key, item);
        setQueues(next);
        dropToast(dropped);
        return true;
      }
      // while the host is gone the message waits in the page's storage and goes once it is back
      const keep = () => {
        const next = [...prefs.readUnsent(), { id: Q.newItemId(), text, sessionId: id }];
        prefs.writeUnsent(next);
        setUnsent(next);
      };
      if (hostLinkState() === 'down') {
        keep();
        return true;
      }
      // a failed send is the chat's failure: the error deck classifies it and offers its actions;
      // a new message leaves the last one behind
      if (s.error) dispatch({ type: 'error', error: null });
      sendNow(text, id, attachments).catch(async (e: unknown) => {
        if (isConnectionLoss(e)) {
          if (!id) setDraftEcho(null);
          keep();
          return;
        }
        // a failed connect reports its cause in the chat's state; the send itself may only say
        // that the turn could not begin
        let lastError = id ? storeRef.current.live[id]?.lastError : null;
        if (!id) lastError = await sessionGetState().then((st) => st.lastError, () => null);
        dispatch({ type: 'error', error: { sessionId: id, source: withCause(e, lastError) } });
      });
      return true;
    },
    [dropToast, sendNow, showToast, t],
  );

  // ---- the host going away and coming back -------------------------------------------------
  useEffect(() => watchHostLink((state) => setLinkDown(state === 'down')), []);
  const wasDown = useRef(false);
  useEffect(() => {
    if (booting || linkDown) {
      if (linkDown) wasDown.current = true;
      return;
    }
    if (wasDown.current) {
      wasDown.current = false;
      projectsList().then(setProjects, report);
      void reloadSessions();
      const id = storeRef.current.viewed;
      if (id) {
        loadTranscript(id, true);
        restoreLive(id);
      }
    }
    const waiting = prefs.readUnsent();
    if (waiting.length === 0) return;
    // taken out of storage before they go, so that each is sent once
    prefs.writeUnsent([]);
    void Promise.resolve().then(async () => {
      setUnsent([]);
      for (const item of waiting) {
        try {
          await sendNow(item.text, item.sessionId);
        } catch (e) {
          dispatch({ type: 'error', error: { sessionId: item.sessionId, source: e } });
        }
      }
    });
  }, [booting, linkDown, loadTranscript, reloadSessions, report, restoreLive, sendNow]);

  const flush = useCallback(
    (key: string) => {
      const s = storeRef.current;
      const state = s.live[key]?.state;
      const ok = Q.mayFlush({
        state,
        connecting: state === 'connecting',
        inFlight: inFlight.current.has(key),
        hold: !!heldRef.current[key],
        queued: queuesRef.current[key]?.length ?? 0,
      });
      if (!ok) return;
      const taken = Q.takeHead(queuesRef.current, key);
      if (!taken) return;
      queuesRef.current = taken.queues;
      setQueues(taken.queues);
      sendNow(taken.item.storedDisplay, key).then(
        (sent) => {
          if (sent) return;
          const back = Q.requeueFront(queuesRef.current, key, taken.item);
          setQueues(back.queues);
          dropToast(back.dropped, 3500);
          const after = storeRef.current.live[key];
          if (after && (after.state === 'ready' || after.state === 'disconnected' || after.lastError)) {
            showToast(t('queue.notSent'), 3500);
          } else {
            setHeld((h) => ({ ...h, [key]: true }));
          }
        },
        (e: unknown) => {
          const back = Q.requeueFront(queuesRef.current, key, taken.item);
          setQueues(back.queues);
          setHeld((h) => ({ ...h, [key]: false }));
          report(e);
        },
      );
    },
    [dropToast, report, sendNow, showToast, t],
  );

  const flushTimer = useRef<number | undefined>(undefined);
  useEffect(() => {
    if (!viewed) return;
    if (viewedState === 'ready' || viewedState === 'idle') {
      window.clearTimeout(flushTimer.current);
      flushTimer.current = window.setTimeout(() => flush(viewed), 40);
    }
    return () => window.clearTimeout(flushTimer.current);
  }, [viewed, viewedState, flush, queues]);

  // ---- the host's events ----------------------------------------------------------------
  useEffect(
    () =>
      subscribeSessionEvents({
        dispatch,
        storeRef,
        settingsRef,
        queuesRef,
        lastReported,
        compactStarted,
        reloadSkillsRef,
        setQueues,
        setSessions,
        setHeld,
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
    [ask, errorMessage, loadTranscript, markUnread, navigate, notify, reloadSessions, report, showToast, t, viewSession],
  );

  // ---- actions --------------------------------------------------------------------------
  const stop = useCallback(() => {
    const id = storeRef.current.viewed;
    if (!id) return;
    dispatch({ type: 'stop', sessionId: id });
    sessionStop(id).catch(report);
  }, [report]);

  const reconnect = useCallback(() => {
    const id = storeRef.current.viewed;
    dispatch({ type: 'error', error: null });
    sessionConnect({ sessionId: id, projectPath: projectOfViewed?.path ?? null }).then(
      (state) => state?.sessionId && dispatch({ type: 'state', sessionId: state.sessionId, state: state.state, now: Date.now() }),
      (e: unknown) => dispatch({ type: 'error', error: { sessionId: id, source: e } }),
    );
  }, [projectOfViewed]);

  const addProject = useCallback(() => {
    const reread = () => projectsList().then(setProjects, report);
    projectAddDialog().then(reread, (e: unknown) => {
      if (!isDialogUnavailable(e)) return report(e);
      void pickFolder(t('folder.addProjectTitle')).then((path) => {
        if (path) void projectAdd(path, false).then(reread, report);
      });
    });
  }, [pickFolder, report, t]);

  const onDeckAction = useCallback(
    (action: ErrorAction) => {
      if (action === 'reconnect') return reconnect();
      dispatch({ type: 'error', error: null });
      const open: Partial<Record<ErrorAction, string>> = {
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
      if (open[action]) return navigate(open[action]);
      if (action === 'trust_project' && projectOfViewed) {
        projectTrust(projectOfViewed.id).then(() => projectsList().then(setProjects, report), report);
      } else if (action === 'relocate_project' || action === 'add_project') {
        addProject();
      } else if (action === 'cancel_turn') {
        stop();
      }
    },
    [addProject, navigate, projectOfViewed, reconnect, report, stop],
  );

  const sessionActions: SessionActions = useMemo(
    () => ({
      rename: (id, title) =>
        sessionRename(id, title).then((row) => setSessions((list) => list.map((s) => (s.id === id ? { ...s, ...row, title } : s))), report),
      setPinned: (id, pinned) => sessionSetPinned(id, pinned).then(() => void reloadSessions(), report),
      setMuted: (id, mute) => {
        const list = prefs.readMuted().filter((x) => x !== id);
        prefs.writeJson(prefs.KEYS.mute, mute ? [...list, id].sort() : list);
      },
      setArchived: (id, archived) => sessionSetArchived(id, archived).then(() => void reloadSessions(), report),
      fork: (id) =>
        void invoke<SessionMeta>('session_fork', { sourceId: id }).then((row) => {
          void reloadSessions();
          viewSession(row.id);
        }, report),
      openWindow: (id, title) => void invoke('open_session_window', { sessionId: id, title }).catch(report),
      moveTo: (id, projectId) => void invoke('session_move_to_project', { id, projectId }).then(() => void reloadSessions(), report),
      rewind: (id) => setRewindOf(id),
      exportChat: (id, title) =>
        void sessionMessages(id)
          .then(async (rows) => {
            const name = exportFileName(title);
            const text = chatMarkdown(title, rows);
            // The host's save dialog where there is one (the desktop window takes no downloads);
            // a browser on the page server downloads instead.
            try {
              await invoke('export_bytes_save', {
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
            if (storeRef.current.viewed === id) viewSession(null);
            void reloadSessions();
          }, report);
        }),
    }),
    [ask, reloadSessions, report, t, viewSession],
  );

  const projectActions: ProjectActions = useMemo(() => {
    const reread = () => projectsList().then(setProjects, report);
    return {
      rename: (id, name) => void invoke('project_rename', { id, name }).then(reread, report),
      setPinned: (id, pinned) => void invoke('project_set_pinned', { id, pinned }).then(reread, report),
      reveal: (id) => void invoke('project_reveal', { id }).catch(report),
      setColor: (id, color) => void invoke('project_set_color', { id, color }).then(reread, report),
      setPermissionPolicy: (id, policy) => void invoke('project_set_permission_policy', { id, policy }).then(reread, report),
      setSandboxProfile: (id, profile) => void invoke('project_set_sandbox_profile', { id, profile }).then(reread, report),
      archiveChats: (id) =>
        void invoke('project_archive_sessions', { id }).then(() => void reloadSessions(), report),
      remove: (id, name) =>
        void ask({ body: t('sidebar.projectRemoveConfirm', { name }), button: t('sidebar.projectRemoveButton') }).then((ok) => {
          if (ok) void invoke('project_remove', { id }).then(() => Promise.all([reread(), reloadSessions()]), report);
        }),
    };
  }, [ask, reloadSessions, report, t]);

  const setSetting = useCallback(
    (key: string, value: string) => {
      settingsGet()
        .then((current) => {
          const next = { ...current, [key]: value };
          setSettings(next);
          return settingsSet(next);
        })
        .catch(report);
    },
    [report],
  );

  const confirmCompact = useCallback(
    async (note: string): Promise<string | null> => {
      const id = storeRef.current.viewed;
      if (!id) return t('compact.connectFailed');
      try {
        const state = storeRef.current.live[id]?.state;
        if (!state || state === 'idle' || state === 'disconnected') await sessionConnect({ sessionId: id, projectPath: projectOfViewed?.path ?? null });
      } catch {
        return t('compact.connectFailed');
      }
      compactStarted.current = { sessionId: id, tokens: storeRef.current.usage[id]?.totalTokens ?? null, at: Date.now() };
      try {
        await sendNow(compactMessage(note), id);
        return null;
      } catch (e) {
        return errorText(e);
      }
    },
    [projectOfViewed, sendNow, t],
  );

  const modelNotice = useCallback((text: string) => showToast(text, 2400), [showToast]);

  const onCommand = useCallback(
    (name: string, rest: string) =>
      runSlashAction(name, rest, {
        store: storeRef.current,
        settings: settingsRef.current,
        projectId: projectOfViewed?.id ?? null,
        openCompact: () => setCompactOpen(true),
        viewSession,
        navigate,
        setGoal,
        setComposerMode,
        mode: composerMode,
        model: composerModel,
        modelChanged: () => setModelRevision((n) => n + 1),
        openSearch: () => setSearchOpen(true),
        setSettings,
        showToast,
        ask,
        t,
      }),
    [ask, composerMode, composerModel, navigate, projectOfViewed, showToast, t, viewSession],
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
  const reloadProjects = useCallback(() => projectsList().then(setProjects, report), [report]);
  const addProjectPath = useCallback((path: string) => projectAdd(path, false).then(reloadProjects, report), [reloadProjects, report]);
  const newChatIn = useCallback(
    (projectId: string) =>
      sessionCreate(projectId).then((row) => {
        setSessions((list) => [row, ...list.filter((x) => x.id !== row.id)]);
        select(row.id);
      }, report),
    [report, select],
  );
  const trustProject = useCallback((id: string) => projectTrust(id).then(reloadProjects, report), [reloadProjects, report]);
  const openSettings = useCallback(() => navigate('#/settings'), [navigate]);
  const openSearch = useCallback(() => setSearchOpen(true), []);
  const openLink = useCallback((url: string) => void openExternalUrl(url).catch((e: unknown) => report(t('chat.openLinkFailed', { message: errorText(e) }))), [report, t]);

  const key = viewed ?? Q.DRAFT_KEY;
  const queueItems = queues[key] ?? NO_ITEMS;
  const controls = useQueueControls({
    key,
    viewed,
    viewedState,
    queueItems,
    held,
    queuesRef,
    heldRef,
    setQueues,
    setHeld,
    sendNow,
    flush,
    showToast,
    ask,
    t,
  });

  useDesktopSync({ sessions, viewed, busy: busyMap });

  if (booting) return <BootGate />;

  const permission = viewed ? store.permission[viewed] : undefined;
  const question = viewed ? store.question[viewed] : undefined;
  const plan = viewed ? store.plan[viewed] : undefined;
  const usage = viewed ? store.usage[viewed] : undefined;

  let pane;
  if (route.kind === 'automations') pane = <AutomationsPage onBack={closeSettings} />;
  else if (route.kind === 'kanban') pane = <KanbanBoardPage />;
  else if (route.kind === 'doctor') pane = <DoctorView />;
  else
    pane = (
      <ChatView
        sessionId={viewed}
        hasSessions={hasSessions}
        entries={viewed ? (store.transcripts[viewed] ?? []) : draftEcho ? [draftEcho] : []}
        loading={store.loading}
        focusMessageId={focusMessageId}
        title={sessions.find((x) => x.id === viewed)?.title ?? live?.title ?? null}
        state={viewedState}
        turnStartedAt={store.turnStartedAt}
        usage={usage}
        onOpenLink={openLink}
      >
        {store.stall && (
          <StallBanner
            stall={store.stall}
            onKeepWaiting={() => dispatch({ type: 'stall', banner: null })}
            onEndTurn={() => {
              dispatch({ type: 'stall', banner: null });
              stop();
            }}
          />
        )}
        {store.retry && <RetryNotice {...store.retry} />}
        {store.error && <ErrorBanner source={store.error.source} onAction={onDeckAction} />}
        {plan?.visible && viewed && (
          <PlanBar
            sessionId={viewed}
            plan={plan}
            onDone={(decision) => {
              dispatch({ type: 'plan_hide', sessionId: viewed });
              if (decision === 'approved' && composerMode === 'plan') {
                setComposerMode('agent');
                void composerPrefsSetMode({ projectId: projectOfViewed?.id ?? null, sessionId: viewed, mode: 'agent' }).catch(
                  (e: unknown) => showToast(errorText(e), 4500),
                );
              }
            }}
            onFailed={(text) => showToast(text, 4500)}
          />
        )}
        {permission && (
          <PermissionBar
            key={`${permission.sessionId}-${permission.rpcId}`}
            request={permission}
            timeoutSec={timeouts.permission}
            onResolved={() => dispatch({ type: 'gate_answered', gate: 'permission', sessionId: permission.sessionId, rpcId: permission.rpcId })}
          />
        )}
        {question && !permission && (
          <QuestionForm
            key={`${question.sessionId}-${question.rpcId}`}
            request={question}
            timeoutSec={timeouts.ask}
            onClosed={() => dispatch({ type: 'gate_answered', gate: 'question', sessionId: question.sessionId, rpcId: question.rpcId })}
            onFailed={(text, req) => {
              if (storeRef.current.viewed === req.sessionId) {
                dispatch({ type: 'question', request: req });
                showToast(text, 4500);
              }
            }}
          />
        )}
        {unsent.length > 0 && (
          <ul className="unsent-list" data-testid="unsent-list">
            {unsent.map((u) => (
              <li key={u.id} data-testid="unsent-message">
                <span className="muted">{t('host.unsent')}</span> {u.text}
              </li>
            ))}
          </ul>
        )}
        <div className="composer-tools">
          <ModelPicker
            projectId={projectOfViewed?.id ?? null}
            sessionId={viewed}
            revision={modelRevision}
            onModel={setComposerModel}
            onNotice={modelNotice}
          />
        </div>
        <Composer
          mode={composerMode}
          goal={goal}
          busy={isBusy(viewedState)}
          sending={sending}
          skills={skills}
          skillsLoading={skillsLoading}
          queue={controls}
          onSend={send}
          onStop={stop}
          onCommand={onCommand}
        />
      </ChatView>
    );

  return (
    <div className="workbench">
      <Sidebar
        projects={projects}
        sessions={sessions}
        selectedId={viewed}
        unread={unread}
        muted={muted}
        busy={busyMap}
        planPending={planPending}
        actions={sessionActions}
        onSelect={select}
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
        {linkDown && (
          <div className="host-lost-banner" role="status" data-testid="host-lost-banner">
            {t('host.connectionLost')}
          </div>
        )}
        {notices.length > 0 && (
          <div className="banners">
            {notices.map((e) => (
              <div key={e.id} className="error-banner" role="alert" data-testid="notice-banner">
                <span>{e.text}</span>
                <button type="button" className="link-button" onClick={() => setNotices((list) => list.filter((x) => x.id !== e.id))}>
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
          <GitPanel sessionId={viewed} project={projectOfViewed} />
          <SideBrowserPanel sessionId={viewed} project={projectOfViewed} />
          <EvidencePanel sessionId={viewed} project={projectOfViewed} />
        </>
      )}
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
      {rewindOf && (
        <RewindDialog
          sessionId={rewindOf}
          live={!!store.live[rewindOf] && !['idle', 'disconnected'].includes(String(store.live[rewindOf]?.state))}
          ask={(body, button) => ask({ body, button })}
          onDone={() => {
            const id = rewindOf;
            setRewindOf(null);
            showToast(t('rewind.done'), 2400);
            if (storeRef.current.viewed === id) loadTranscript(id);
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
