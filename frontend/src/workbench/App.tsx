import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { appCancelPendingQuit, appForceQuit } from '../api/app';
import { sessionsRuntimeStates } from '../api/session';
import { BootGate } from '../BootGate';
import { deferred } from '../deferred';
import { isMirrorClient } from '../host';
import { useT } from '../i18n/react';
import { HostLostBanner, Toast, useErrorMessage } from './Banners';
import { ChatPane, useComposerChoices } from './ChatPane';
import { firstViewed } from './restore';
import { useConfirm } from '../ui/Confirm';
import { createStore, useStoreState } from '../ui/externalStore';
import { reduce } from './sessionStore';
import { windowFocused } from './sessionEvents';
import { GitPanel } from '../git/GitPanel';
import { EvidencePanel } from '../diagnostics/EvidencePanel';
import { BottomTerminal } from '../terminal/BottomTerminal';
import { SideBrowserPanel } from '../side_browser/SideBrowserPanel';
import { SideWorkbench } from '../side_workbench/SideWorkbench';
import { WorkbenchOverlays } from '../onboarding/WorkbenchOverlays';
import { useRememberLastSession } from '../hooks/rememberLastSession';
import { useDesktopSync } from '../desktop/useDesktopSync';
import { Sidebar } from './Sidebar';
import { DrawerLayer } from './drawer';
import { useHostLinkDown } from './useHostLink';
import { useNotices } from './useNotices';
import { useSendQueue } from './useSendQueue';
import { useProjectActions, useSessionActions, useSessionList } from './useSessionList';
import { useSkills } from './useSkills';
import { useHoldAfterStartCalls } from './useHoldAfterStartCalls';
import { TasksEntry } from '../tasks/TasksEntry';
import { useOverlayPanelLayout } from './panelLayout';
import { SkipToComposer } from './SkipToComposer';
import { useAppSettings, useNotifier } from './useAppSettings';
import { useDialogs } from './useDialogs';
import { useSessionEvents } from './useSessionEvents';
import { firstStore, projectOf, useReadAgainOnReturn, useRememberShown, useSessionView } from './useSessionView';
import { useWorkbenchActions } from './useWorkbenchActions';
import { WorkbenchDialogs, WorkbenchPickers } from './WorkbenchDialogs';
import { navigate, useFollowRoute, useWorkbenchRoute } from './useWorkbenchRoute';
import { NoticeBanners, useSidebarMarks } from './WorkbenchChrome';
import { AgentActivity } from './AgentActivity';
import { initialActivity, reduceActivity } from './agentActivity';
import { closeThisWindow } from '../api/desktop';
import { closeTabOrWindow } from '../ui/closeTarget';
import { usePainted } from '../ui/afterPaint';

const AutomationsView = lazy(() => import('../automations/AutomationsView').then((m) => ({ default: m.AutomationsView })));
const KanbanBoardPage = lazy(() => import('../tasks/KanbanBoardPage'));
// the settings pages are not part of the first paint: their chunk loads after it, or when they open
const SettingsOverlay = deferred(() => import('./SettingsOverlay').then((m) => m.SettingsOverlay));
// nor is the doctor's page
const DoctorView = deferred(() => import('../diagnostics/DoctorView').then((m) => m.DoctorView));

/** The workbench: which chat is shown, and where the sidebar, the panes and the dialogs stand. */
export default function App() {
  const t = useT();
  const errorMessage = useErrorMessage();
  const { route, setRoute, closeSettings, leaveSessionLink } = useWorkbenchRoute();
  const [sessionStore] = useState(() => createStore(reduce, firstStore(firstViewed(route))));
  const store = useStoreState(sessionStore);
  const [activityStore] = useState(() => createStore(reduceActivity, initialActivity));
  const activity = useStoreState(activityStore);
  const { dispatch, get } = sessionStore;
  const { notices, toast, report, dismiss, showToast } = useNotices(route.kind === 'invalid-session' ? [t('session.invalidLink')] : []);
  const { settingsStore, settingsRead, setSetting } = useAppSettings(report);
  const settings = useStoreState(settingsStore);
  const list = useSessionList(report);
  const { projects, sessions, reloadProjects, reloadSessions, added } = list;
  const booting = list.booting || !settingsRead;
  useHoldAfterStartCalls(booting);
  // the sidebar as a drawer on a narrow window
  const [drawer, setDrawer] = useState(false);
  const closeDrawer = useCallback(() => setDrawer(false), []);
  const workbenchRef = useRef<HTMLDivElement | null>(null);
  const drawerToggleRef = useRef<HTMLButtonElement | null>(null);
  useOverlayPanelLayout(workbenchRef, booting);
  const [confirmElement, ask] = useConfirm();
  const linkDown = useHostLinkDown();
  const dialogs = useDialogs();
  const choices = useComposerChoices();

  const view = useSessionView(sessionStore, report);
  const { viewSession, loadTranscript } = view;
  const viewed = store.viewed;
  const viewedNow = useCallback(() => get().viewed, [get]);
  const notify = useNotifier(settingsStore, viewSession);
  useRememberShown(viewed, booting, sessions, route, dispatch);
  const project = useMemo(() => projectOf(viewed, sessions, projects), [sessions, projects, viewed]);
  const skills = useSkills(project, !booting);

  const invalidLink = useCallback(() => report(t('session.invalidLink')), [report, t]);
  useFollowRoute(setRoute, viewSession, invalidLink);
  const select = useCallback(
    (id: string | null) => {
      setDrawer(false);
      viewSession(id);
      leaveSessionLink();
    },
    [leaveSessionLink, viewSession],
  );
  useRememberLastSession(viewed, sessions, select);

  const queue = useSendQueue({ store: sessionStore, state: store, ready: !booting && !linkDown, reloadSessions, patchSession: list.patched, report, showToast, ask, t });
  useReadAgainOnReturn(linkDown, booting, get, view, list);

  const actions = useWorkbenchActions({ sessionStore, project, report, t, navigate, select, pickFolder: dialogs.pickFolder, reloadProjects, added, sendNow: queue.sendNow });
  const { setSessions } = list;
  useSessionEvents(sessionStore, {
    t,
    settings: settingsStore.get,
    toast: showToast,
    report,
    errorMessage,
    notify,
    focused: windowFocused,
    focusWindow: () => window.focus(),
    markUnread: view.markUnread,
    loadTranscript,
    viewSession,
    navigate,
    ask,
    retitle: (id, title) => setSessions((rows) => rows.map((s) => (s.id === id ? { ...s, title } : s))),
    titleOf: (id) => sessions.find((s) => s.id === id)?.title ?? null,
    reloadSkills: skills.reload,
    compactStarted: actions.compactStarted,
    quit: appForceQuit,
    holdQuit: appCancelPendingQuit,
    activity: activityStore.dispatch,
    openDoctor: () => navigate('#/doctor'),
    runtimeStates: sessionsRuntimeStates,
    closeTabOrWindow: () =>
      void closeTabOrWindow({
        // the settings, the doctor and the boards stand over the chat as a tab of their own
        pageOpen: () => !['chat', 'session', 'invalid-session'].includes(route.kind),
        closePage: closeSettings,
        closeWindow: closeThisWindow,
      }),
  });

  const { openFromPane } = actions;
  // a menu of the sidebar that fails says so above the chat: the drawer over it goes
  const reportFromSidebar = useCallback(
    (error: unknown) => {
      setDrawer(false);
      report(error);
    },
    [report],
  );
  const sessionActions = useSessionActions({ list, report: reportFromSidebar, ask, t, viewed: viewedNow, viewSession, openRewind: dialogs.openRewind, openOptions: dialogs.openOptions });
  const projectActions = useProjectActions({ list, report: reportFromSidebar, ask, t, viewSession });
  const { busy, planPending, hasSessions } = useSidebarMarks(store, sessions);
  const openSettings = useCallback(() => navigate('#/settings'), []);
  const reloadShown = useCallback((id: string) => get().viewed === id && loadTranscript(id), [get, loadTranscript]);

  useDesktopSync({ sessions, viewed, busy });
  const painted = usePainted();
  // once the workbench shows, the settings pages load in the background: they open at once later
  useEffect(() => {
    if (booting) return;
    const timer = window.setTimeout(() => void SettingsOverlay.preload(), 1000);
    return () => window.clearTimeout(timer);
  }, [booting]);

  if (booting) return <BootGate />;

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
        focusMessageId={route.kind === 'session' ? (route.messageId ?? null) : null}
        project={project}
        unsent={queue.unsent}
        skills={skills.skills}
        skillsLoading={skills.loading}
        reloadSkills={skills.reload}
        queue={queue.controls}
        choices={choices}
        send={queue.send}
        stop={actions.stop}
        onDeckAction={actions.onDeckAction}
        onOpenLink={actions.openLink}
        showToast={showToast}
        settings={settingsStore}
        openCompact={dialogs.openCompact}
        openSearch={dialogs.openSearch}
        exportChat={(id) => sessionActions.exportChat(id, sessions.find((x) => x.id === id)?.title ?? '')}
        viewSession={viewSession}
        navigate={navigate}
        ask={ask}
      />
    );

  // the mirror serves no git or file access: its panels are not shown there
  const mirror = isMirrorClient();
  const chatShown = route.kind === 'chat' || route.kind === 'session';
  return (
    <div ref={workbenchRef} className={drawer ? 'workbench drawer-open' : 'workbench'}>
      <SkipToComposer />
      <button
        ref={drawerToggleRef}
        type="button"
        className="drawer-toggle"
        aria-label={drawer ? t('layout.closeSidebar') : t('layout.openSidebar')}
        aria-expanded={drawer}
        data-testid="drawer-toggle"
        onClick={() => setDrawer(!drawer)}
      >
        ☰
      </button>
      {drawer && (
        <>
          <button type="button" className="drawer-scrim" aria-label={t('layout.closeSidebar')} onClick={closeDrawer} />
          <DrawerLayer workbench={workbenchRef} toggle={drawerToggleRef} onClose={closeDrawer} />
        </>
      )}
      <Sidebar
        projects={projects}
        sessions={sessions}
        selectedId={viewed}
        unread={view.unread}
        muted={view.muted}
        busy={busy}
        planPending={planPending}
        actions={sessionActions}
        onSelect={openFromPane}
        onAddProject={actions.addProject}
        onAddProjectPath={actions.addProjectPath}
        onNewChatIn={actions.newChatIn}
        onTrustProject={actions.trustProject}
        onOpenSettings={openSettings}
        onSearch={dialogs.openSearch}
        onCliSessions={dialogs.openCli}
        projectActions={projectActions}
      />
      <div className="workbench-main">
        <TasksEntry store={store} sessions={sessions} projects={projects} open={openFromPane} navigate={navigate} />
        {linkDown && <HostLostBanner />}
        <NoticeBanners notices={notices} dismiss={dismiss} />
        {chatShown && <AgentActivity activity={activity} sessionId={viewed} />}
        <Suspense fallback={null}>{pane}</Suspense>
        {chatShown && <BottomTerminal sessionId={viewed} project={project} />}
      </div>
      {/* Settings open over the chat: its panels stay mounted under them, so that what they show (the side browser's page) survives */}
      {(chatShown || route.kind === 'settings') && (
        <>
          {!mirror && <GitPanel sessionId={viewed} project={project} />}
          <SideBrowserPanel sessionId={viewed} project={project} />
          <EvidencePanel sessionId={viewed} project={project} />
          {!mirror && <SideWorkbench sessionId={viewed} project={project} onTrustProject={actions.trustProject} />}
        </>
      )}
      {/* the overlays mount at once: the first look records the release the user started on */}
      <WorkbenchOverlays sessions={sessions} projects={projects} open={select} navigate={navigate} />
      {/* nothing of these shows until it opens: they mount once the chat has painted */}
      {painted && (
        <WorkbenchDialogs
          dialogs={dialogs}
          state={store}
          sessions={sessions}
          settings={settings}
          setSetting={setSetting}
          confirmCompact={actions.confirmCompact}
          ask={ask}
          select={select}
          reloadSessions={reloadSessions}
          showToast={showToast}
          reloadShown={reloadShown}
        />
      )}
      {confirmElement}
      {painted && <WorkbenchPickers dialogs={dialogs} select={select} />}
      {toast && <Toast key={toast.id} text={toast.text} />}
      {route.kind === 'settings' && <SettingsOverlay route={route} onNavigate={navigate} onClose={closeSettings} sessionId={viewed} />}
    </div>
  );
}
