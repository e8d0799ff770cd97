import { IconLayoutKanban, IconListCheck, IconTool } from '@tabler/icons-react';
import { lazy, Suspense, useCallback, useMemo, useRef, useState } from 'react';
import type { Project, SessionRow } from '../api/session';
import { useT } from '../i18n/react';
import { Popover } from '../ui/overlay';
import { activityOf, runningTasks, type SessionStoreView } from './taskModel';
import { shownTitle } from '../ui/chatTitle';
import './tasks.css';

const AgentTasksPanel = lazy(() => import('./AgentTasksPanel'));
const AgentDashboardModal = lazy(() => import('./AgentDashboardModal'));
const SessionTaskBoardModal = lazy(() => import('./SessionTaskBoardModal'));
const BatchAgentsModal = lazy(() => import('./BatchAgentsModal'));
const OpsEntryModal = lazy(() => import('./OpsEntryModal'));
const ReliabilityCenterModal = lazy(() => import('./ReliabilityCenterModal'));

export type TaskDialog =
  | { kind: 'ops' }
  | { kind: 'dashboard' }
  | { kind: 'batch' }
  | { kind: 'reliability'; sessionId: string | null }
  | { kind: 'board'; sessionId: string };

export interface TasksEntryProps {
  store: SessionStoreView;
  sessions: readonly SessionRow[];
  projects: readonly Project[];
  /** Shows a chat in the chat pane. */
  open(sessionId: string): void;
  navigate(hash: string): void;
}

/** The workbench's entry to the agent task views and the operations: a bar of buttons and the views they open. */
export function TasksEntry({ store, sessions, projects, open, navigate }: TasksEntryProps) {
  const t = useT();
  const [panel, setPanel] = useState(false);
  const toggle = useRef<HTMLButtonElement | null>(null);
  const [dialog, setDialog] = useState<TaskDialog | null>(null);
  const activity = useMemo(() => activityOf(store), [store]);
  const running = useMemo(() => runningTasks(sessions, projects, activity, { untitled: t('sidebar.untitledSession'), newChat: t('sidebar.newChat') }), [activity, projects, sessions, t]);
  const close = useCallback(() => setDialog(null), []);
  const openChat = useCallback(
    (id: string) => {
      setDialog(null);
      setPanel(false);
      open(id);
    },
    [open],
  );
  const go = useCallback(
    (hash: string) => {
      setDialog(null);
      navigate(hash);
    },
    [navigate],
  );
  const viewed = store.viewed;
  return (
    <>
      <div className="tasks-entry" data-testid="tasks-entry">
        <button type="button" className="secondary" aria-expanded={panel} ref={toggle} data-testid="tasks-panel-toggle" onClick={() => setPanel((v) => !v)}>
          <IconListCheck size={14} aria-hidden />{' '}
          <span className={running.length ? 'busy-count' : undefined}>
            {running.length ? t('tasks.entry.tasksCount', { count: running.length }) : t('tasks.entry.tasks')}
          </span>
        </button>
        {/* on a phone these two say their words only to a screen reader and as a hint, so that the bar stays one row */}
        <button type="button" className="secondary" data-testid="tasks-kanban" title={t('tasks.entry.kanban')} onClick={() => navigate('#/kanban')}>
          <IconLayoutKanban size={14} aria-hidden /> <span className="tasks-entry-word">{t('tasks.entry.kanban')}</span>
        </button>
        <button type="button" className="secondary" data-testid="ops-entry" title={t('tasks.entry.ops')} onClick={() => setDialog({ kind: 'ops' })}>
          <IconTool size={14} aria-hidden /> <span className="tasks-entry-word">{t('tasks.entry.ops')}</span>
        </button>
      </div>
      <Suspense fallback={null}>
        {panel && (
          <Popover anchor={toggle} className="tasks-popover" role="presentation" keepOnOutsideClick onClose={() => setPanel(false)}>
            <AgentTasksPanel
              tasks={running}
              onOpen={openChat}
              onBoard={(sessionId) => setDialog({ kind: 'board', sessionId })}
              onDashboard={() => setDialog({ kind: 'dashboard' })}
              onClose={() => setPanel(false)}
            />
          </Popover>
        )}
        {dialog?.kind === 'ops' && (
          <OpsEntryModal
            onNavigate={go}
            onOpen={(kind) => setDialog(kind === 'reliability' ? { kind, sessionId: viewed } : { kind })}
            onClose={close}
          />
        )}
        {dialog?.kind === 'dashboard' && (
          <AgentDashboardModal
            sessions={sessions}
            projects={projects}
            activity={activity}
            onOpen={openChat}
            onKanban={() => go('#/kanban')}
            onClose={close}
          />
        )}
        {dialog?.kind === 'board' && (
          <SessionTaskBoardModal
            sessionId={dialog.sessionId}
            title={shownTitle(sessions.find((s) => s.id === dialog.sessionId)?.title, t('sidebar.untitledSession'), t('sidebar.newChat'))}
            live={store.plan[dialog.sessionId]}
            onClose={close}
          />
        )}
        {dialog?.kind === 'batch' && <BatchAgentsModal projects={projects} onClose={close} />}
        {dialog?.kind === 'reliability' && (
          <ReliabilityCenterModal sessions={sessions} sessionId={dialog.sessionId} onClose={close} />
        )}
      </Suspense>
    </>
  );
}
