import { useT } from '../i18n/react';
import type { PlanProgress } from './taskModel';

/** A plan's progress: the bar, the count and the step worked on. */
export function TaskProgress({ progress }: { progress: PlanProgress | null }) {
  const t = useT();
  if (!progress) return null;
  const share = progress.total ? Math.round((progress.done / progress.total) * 100) : 0;
  return (
    <div className="task-plan" data-testid="task-progress" data-done={progress.done} data-total={progress.total}>
      <div className="task-progress" role="progressbar" aria-valuemin={0} aria-valuemax={progress.total} aria-valuenow={progress.done}>
        <span style={{ width: `${share}%` }} />
      </div>
      <span className="muted small">
        {t('tasks.progress', { done: progress.done, total: progress.total })}
        {progress.current && ` · ${t('tasks.progressNow', { step: progress.current })}`}
      </span>
    </div>
  );
}
