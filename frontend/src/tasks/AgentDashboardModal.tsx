import { useMemo } from 'react';
import type { Project, SessionRow } from '../api/session';
import { useT } from '../i18n/react';
import { ModalFrame } from './ModalFrame';
import { TaskColumns } from './TaskColumns';
import { groupByState, type SessionActivity } from './taskModel';
import { useAgentProcesses } from './useAgentProcesses';

/** The agent dashboard: the host's agent processes and every chat by state. */
export default function AgentDashboardModal({
  sessions,
  projects,
  activity,
  onOpen,
  onKanban,
  onClose,
}: {
  sessions: readonly SessionRow[];
  projects: readonly Project[];
  activity: Readonly<Record<string, SessionActivity>>;
  onOpen(sessionId: string): void;
  onKanban(): void;
  onClose(): void;
}) {
  const t = useT();
  const { snapshot, error, warm, asked } = useAgentProcesses();
  const board = useMemo(() => {
    const withWarm: Record<string, SessionActivity> = { ...activity };
    for (const id of warm) withWarm[id] = { ...withWarm[id], warm: true };
    return groupByState(sessions, projects, withWarm, { untitled: t('sidebar.untitledSession'), newChat: t('sidebar.newChat') });
  }, [activity, projects, sessions, t, warm]);
  return (
    <ModalFrame title={t('tasks.dashboard.title')} testId="agent-dashboard" wide onClose={onClose}>
      {/* where the page cannot ask for the processes (a phone through the mirror) none are on their way */}
      {asked && (
        <p data-testid="dashboard-agents" className={error ? 'error' : 'muted'}>
          {error
            ? t('tasks.dashboard.agentsUnknown', { error })
            : snapshot
              ? t('tasks.dashboard.agents', { live: snapshot.live, background: snapshot.background, parked: snapshot.parked, max: snapshot.maxConcurrent })
              : t('common.loading')}
        </p>
      )}
      <p data-testid="dashboard-counts">
        {t('tasks.dashboard.counts', { running: board.running.length, waiting: board.waiting.length, ready: board.ready.length, idle: board.idle.length })}
      </p>
      <TaskColumns board={board} onOpen={onOpen} />
      <div className="form-actions">
        <button type="button" className="secondary" onClick={onKanban}>
          {t('tasks.dashboard.openKanban')}
        </button>
      </div>
    </ModalFrame>
  );
}
