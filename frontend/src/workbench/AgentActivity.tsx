/** The strip above the chat: the goal the agent works towards, its hook log and its error output. */
import { useState } from 'react';
import { useT } from '../i18n/react';
import type { ActivityState, GoalRecord } from './agentActivity';

function GoalIndicator({ goal }: { goal: GoalRecord }) {
  const t = useT();
  const parts = [goal.deliverable ?? goal.role ?? goal.goalId];
  if (goal.total !== null) parts.push(t('activity.goalProgress', { done: goal.completed ?? 0, total: goal.total }));
  if (goal.verifying) parts.push(t('activity.goalVerifying'));
  return (
    <span className="retry-notice" role="status" data-testid="goal-indicator" data-goal-id={goal.goalId ?? ''}>
      <strong>{t('activity.goal')}</strong> {parts.filter(Boolean).join(' · ')}
    </span>
  );
}

export function AgentActivity({ activity, sessionId }: { activity: ActivityState; sessionId: string | null }) {
  const t = useT();
  const [shown, setShown] = useState<'hooks' | 'stderr' | null>(null);
  const goal = sessionId ? activity.goals[sessionId] : undefined;
  const hooks = (sessionId && activity.hooks[sessionId]) || [];
  const lines = activity.stderr;
  if (!goal && hooks.length === 0 && lines.length === 0) return null;
  const toggle = (which: 'hooks' | 'stderr') => setShown(shown === which ? null : which);
  return (
    <div className="agent-activity" role="group" aria-label={t('activity.label')} data-testid="agent-activity" style={{ padding: '4px 12px' }}>
      <div style={{ display: 'flex', gap: 12, alignItems: 'center', flexWrap: 'wrap' }}>
        {goal && <GoalIndicator goal={goal} />}
        {hooks.length > 0 && (
          <button type="button" className="link-button" aria-expanded={shown === 'hooks'} data-testid="hook-log-toggle" onClick={() => toggle('hooks')}>
            {t('activity.hooks', { n: hooks.length })}
          </button>
        )}
        {lines.length > 0 && (
          <button type="button" className="link-button" aria-expanded={shown === 'stderr'} data-testid="stderr-log-toggle" onClick={() => toggle('stderr')}>
            {t('activity.stderr', { n: lines.length })}
          </button>
        )}
      </div>
      {shown === 'hooks' && hooks.length > 0 && (
        <ol className="muted" data-testid="hook-log" style={{ margin: '4px 0', maxHeight: 160, overflow: 'auto' }}>
          {hooks.map((h) => (
            <li key={h.id} data-testid="hook-row" data-ok={h.ok === null ? '' : String(h.ok)}>
              <code>{h.eventName || h.kind}</code>
              {h.toolName && ` · ${h.toolName}`}
              {h.ok !== null && ` · ${h.ok ? t('activity.hookOk') : t('activity.hookFailed')}`}
              {h.detail && ` · ${h.detail}`}
            </li>
          ))}
        </ol>
      )}
      {shown === 'stderr' && lines.length > 0 && (
        <pre className="deck-stderr" data-testid="stderr-log" style={{ margin: '4px 0', maxHeight: 160, overflow: 'auto', whiteSpace: 'pre-wrap' }}>
          {lines.map((l) => l.line).join('\n')}
        </pre>
      )}
    </div>
  );
}
