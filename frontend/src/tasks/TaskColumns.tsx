import { useT } from '../i18n/react';
import { stateKey } from './AgentTasksPanel';
import { TaskProgress } from './TaskProgress';
import { TASK_COLUMNS, type TaskCard, type TaskColumn } from './taskModel';

/** The chats in their state columns; a card opens its chat. */
export function TaskColumns({ board, onOpen }: { board: Record<TaskColumn, TaskCard[]>; onOpen(sessionId: string): void }) {
  const t = useT();
  return (
    <div className="kanban-columns">
      {TASK_COLUMNS.map((col) => (
        <section key={col} className="kanban-column" data-testid={`kanban-column-${col}`} aria-label={t(`tasks.column.${col}`)}>
          <h4>
            <span>{t(`tasks.column.${col}`)}</span>
            <span className="muted">{board[col].length}</span>
          </h4>
          {board[col].length === 0 && <span className="muted small">{t('tasks.column.empty')}</span>}
          {board[col].map((c) => (
            <button key={c.sessionId} type="button" className="kanban-card" data-testid="kanban-card" data-session-id={c.sessionId} onClick={() => onOpen(c.sessionId)}>
              <strong>{c.title}</strong>
              <span className="muted small">
                {c.projectName ?? t('tasks.kanban.noProject')} · {t(stateKey(c))}
              </span>
              <TaskProgress progress={c.progress} />
            </button>
          ))}
        </section>
      ))}
    </div>
  );
}
