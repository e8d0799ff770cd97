import { useT } from '../i18n/react';

export function AutomationsPage() {
  const t = useT();
  return (
    <main className="pane" data-testid="automations-pane">
      <h2>{t('automations.title')}</h2>
      <p className="muted">{t('automations.placeholder')}</p>
    </main>
  );
}

export function KanbanBoardPage() {
  const t = useT();
  return (
    <main className="pane" data-testid="kanban-pane">
      <h2>{t('kanban.title')}</h2>
      <p className="muted">{t('kanban.placeholder')}</p>
    </main>
  );
}
