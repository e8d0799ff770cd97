import type { Automation } from '../host/contract';
import { useFormats, useT } from '../i18n/react';
import { runErrorText, scheduleText } from './automationModel';

interface Props {
  automation: Automation;
  /** The name of the project it runs in; null for none. */
  project: string | null;
  /** Why its last run failed, as the host told it while the pane was open. */
  lastError: string | undefined;
  /** Whether its deletion waits for the user's yes. */
  confirming: boolean;
  onConfirm(asking: boolean): void;
  onEnable(enabled: boolean): void;
  onDelete(): void;
  onEdit(): void;
  onMarkRun(): void;
}

/** One automation of the list: its switch, schedule, project, last and next runs, and what can be done with it. */
export function AutomationRow({ automation: a, project, lastError, confirming, onConfirm, onEnable, onDelete, onEdit, onMarkRun }: Props) {
  const t = useT();
  const formats = useFormats();
  const whenText = (iso: string | null) => (iso ? formats.dateTime(iso) : null);
  return (
    <li className="automation-row" data-testid="automation-row" data-automation-id={a.id} style={{ borderBottom: '1px solid var(--border, #ddd)', padding: '10px 0' }}>
      <div className="automation-head" style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
        <strong data-testid="automation-row-title">{a.title}</strong>
        <label>
          <input type="checkbox" role="switch" aria-checked={a.enabled} data-testid="automation-enabled" checked={a.enabled} onChange={(e) => onEnable(e.target.checked)} />
          {t('automations.enabled')}
        </label>
      </div>
      <div data-testid="automation-row-schedule">{scheduleText(t, a)}</div>
      {a.projectId && <div data-testid="automation-row-project">{project}</div>}
      <div className="muted" data-testid="automation-row-last">
        {t('automations.lastRun', { when: whenText(a.lastRunAt) ?? t('automations.never') })}
      </div>
      <div className="muted" data-testid="automation-row-next" data-next-run-at={a.nextRunAt ?? ''}>
        {t('automations.nextRun', { when: whenText(a.nextRunAt) ?? t('automations.notScheduled') })}
      </div>
      {lastError !== undefined && (
        <div className="error" data-testid="automation-row-error">
          {t('automations.lastError', { error: runErrorText(t, lastError) })}
        </div>
      )}
      {confirming ? (
        <div className="form-actions" data-testid="automation-delete-confirm">
          <span>{t('automations.deleteConfirm', { title: a.title })}</span>
          <button type="button" className="danger" data-testid="automation-delete-yes" onClick={onDelete}>
            {t('automations.deleteYes')}
          </button>
          <button type="button" data-testid="automation-delete-no" onClick={() => onConfirm(false)}>
            {t('automations.deleteNo')}
          </button>
        </div>
      ) : (
        <div className="form-actions">
          <button type="button" data-testid="automation-edit" onClick={onEdit}>
            {t('automations.edit')}
          </button>
          <button type="button" data-testid="automation-mark-run" onClick={onMarkRun}>
            {t('automations.markRun')}
          </button>
          <button type="button" data-testid="automation-delete" onClick={() => onConfirm(true)}>
            {t('automations.delete')}
          </button>
        </div>
      )}
    </li>
  );
}
