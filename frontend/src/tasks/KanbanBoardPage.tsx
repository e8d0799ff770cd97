import { useMemo, useState } from 'react';
import type { Project, SessionRow } from '../api/session';
import { useT } from '../i18n/react';
import { TaskColumns } from './TaskColumns';
import { activityOf, groupByState, type SessionStoreView } from './taskModel';
import { useAgentProcesses } from './useAgentProcesses';
import './tasks.css';

const PREFS_KEY = 'vorrel-app.agentKanbanPrefs';

function readProjectFilter(): string | null {
  try {
    const v = JSON.parse(window.localStorage.getItem(PREFS_KEY) ?? '{}') as { projectId?: unknown };
    return typeof v?.projectId === 'string' && v.projectId ? v.projectId : null;
  } catch {
    return null;
  }
}

function writeProjectFilter(projectId: string | null): void {
  try {
    window.localStorage.setItem(PREFS_KEY, JSON.stringify({ projectId }));
  } catch {
    // a full store keeps the filter for this view only
  }
}

/** The kanban pane (#/kanban): every chat by what its agent is doing. */
export default function KanbanBoardPage({
  store,
  sessions,
  projects,
  onOpen,
  onBack,
}: {
  store: SessionStoreView;
  sessions: readonly SessionRow[];
  projects: readonly Project[];
  onOpen(sessionId: string): void;
  onBack(): void;
}) {
  const t = useT();
  const { warm } = useAgentProcesses();
  const [projectId, setProjectId] = useState<string | null>(() => {
    const stored = readProjectFilter();
    return stored && projects.some((p) => p.id === stored) ? stored : null;
  });
  const warmKey = warm.join('\n');
  const activity = useMemo(() => activityOf(store, warmKey ? warmKey.split('\n') : []), [store, warmKey]);
  const board = useMemo(
    () => groupByState(sessions, projects, activity, { untitled: t('sidebar.untitledSession'), newChat: t('sidebar.newChat'), projectId }),
    [activity, projectId, projects, sessions, t],
  );
  return (
    <main className="pane kanban-pane" data-testid="kanban-pane">
      <h2>{t('kanban.title')}</h2>
      <p className="muted">{t('tasks.kanban.intro')}</p>
      <label>
        {t('tasks.kanban.project')}{' '}
        <select
          data-testid="kanban-project"
          value={projectId ?? ''}
          onChange={(e) => {
            const next = e.currentTarget.value || null;
            setProjectId(next);
            writeProjectFilter(next);
          }}
        >
          <option value="">{t('tasks.kanban.allProjects')}</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {String(p.name ?? p.path ?? p.id)}
            </option>
          ))}
        </select>
      </label>
      <TaskColumns board={board} onOpen={onOpen} />
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="pane-back" onClick={onBack}>
          {t('pane.backToChat')}
        </button>
      </div>
    </main>
  );
}
