import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { TaskProgress } from './TaskProgress';
import type { TaskCard } from './taskModel';

/**
 * A card's state as the user reads it, never at odds with its column: a gate open on the chat says
 * that the agent waits for the user, and a warm agent between turns has finished its turn.
 */
export function stateKey(card: TaskCard): MessageKey {
  if (card.column === 'waiting') return card.state === 'awaiting_permission' ? 'tasks.state.awaiting_permission' : 'tasks.state.waiting';
  if (card.column === 'ready') return 'tasks.state.ready';
  return `tasks.state.${card.state ?? 'idle'}` as MessageKey;
}

/** The running turns of all chats, with their state and plan progress. */
export default function AgentTasksPanel({
  tasks,
  onOpen,
  onBoard,
  onDashboard,
  onClose,
}: {
  tasks: readonly TaskCard[];
  onOpen(sessionId: string): void;
  onBoard(sessionId: string): void;
  onDashboard(): void;
  onClose(): void;
}) {
  const t = useT();
  return (
    <aside className="tasks-panel" aria-label={t('tasks.panel.title')} data-testid="tasks-panel">
      <div className="tasks-modal-head">
        <h3>{t('tasks.panel.title')}</h3>
        <span>
          <button type="button" className="link-button" data-testid="tasks-dashboard" onClick={onDashboard}>
            {t('tasks.panel.dashboard')}
          </button>{' '}
          <button type="button" className="link-button" onClick={onClose}>
            {t('common.close')}
          </button>
        </span>
      </div>
      {tasks.length === 0 && <p className="muted" data-testid="tasks-none">{t('tasks.panel.none')}</p>}
      {tasks.map((c) => (
        <div key={c.sessionId} className="task-row" data-testid="task-row" data-session-id={c.sessionId} data-column={c.column}>
          <span className="task-title">{c.title}</span>
          <span className="muted small">
            {t(stateKey(c))}
            {c.projectName && ` · ${c.projectName}`}
            {c.runningTool && ` · ${t('tasks.panel.tool', { tool: c.runningTool })}`}
          </span>
          <TaskProgress progress={c.progress} />
          <div className="task-actions">
            <button type="button" className="link-button" data-testid="task-open" onClick={() => onOpen(c.sessionId)}>
              {t('tasks.panel.open')}
            </button>
            <button type="button" className="link-button" data-testid="task-board" onClick={() => onBoard(c.sessionId)}>
              {t('tasks.panel.board')}
            </button>
          </div>
        </div>
      ))}
    </aside>
  );
}
