import { useState } from 'react';
import { hostServes } from '../host';
import { useT } from '../i18n/react';
import { nextRunAfter } from './automationModel';
import type { Automation } from '../host/contract';
import { automationCreate, automationDelete, automationMarkRun, automationSetEnabled, automationUpdate } from '../api/automations';
import { useAutomations } from './useAutomations';
import { AutomationForm, blankDraft, draftInput, draftOf, type Draft } from './AutomationForm';
import { AutomationRow } from './AutomationRow';
import { KeepAliveSection, RunnerSection } from './AutomationSchedulers';

/** The Automations view (`#/automations`): scheduled prompts, the scheduler and the keep-alive. */
export function AutomationsView({ onBack }: { onBack(): void }) {
  return hostServes('automations_list') ? <AutomationsPane onBack={onBack} /> : <AutomationsElsewhere onBack={onBack} />;
}

/** Where the page cannot read the automations (the mirror): says where they are kept, nothing to press. */
function AutomationsElsewhere({ onBack }: { onBack(): void }) {
  const t = useT();
  return (
    <main className="pane automations-pane" data-testid="automations-pane">
      <h2>{t('automations.title')}</h2>
      <p className="muted">{t('automations.intro')}</p>
      <p data-testid="automations-elsewhere">{t('notice.unsupportedHere')}</p>
      <BackToChat onBack={onBack} />
    </main>
  );
}

/** The pane's way back to the chat. */
function BackToChat({ onBack }: { onBack(): void }) {
  const t = useT();
  return (
    <div className="form-actions">
      <button type="button" data-testid="pane-back" onClick={onBack}>
        {t('pane.backToChat')}
      </button>
    </div>
  );
}

/** The automations, the form of the one being written, and the runner and keep-alive that run them. */
function AutomationsPane({ onBack }: { onBack(): void }) {
  const t = useT();
  const { list, trusted, projectName, runner, keepAlive, setKeepAliveEnabled, lastErrors, error, reload, run } = useAutomations();
  const [draft, setDraft] = useState<Draft | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);

  const draftNext = draft ? nextRunAfter(draft, new Date()) : null;

  const save = async () => {
    if (!draft) return;
    const input = draftInput(draft, draftNext);
    const done = await run(() => (draft.id ? automationUpdate({ id: draft.id, input }) : automationCreate({ input })));
    if (done) setDraft(null);
  };

  const markRun = (a: Automation) => {
    const now = new Date();
    const next = a.frequency.toLowerCase() === 'once' ? null : nextRunAfter(a, new Date(now.getTime() + 60_000));
    return run(() => automationMarkRun({ id: a.id, lastRunAt: now.toISOString(), nextRunAt: next ? next.toISOString() : null }));
  };

  return (
    <main className="pane automations-pane" data-testid="automations-pane">
      <h2>{t('automations.title')}</h2>
      <p className="muted">{t('automations.intro')}</p>
      {error && (
        <p className="error" role="alert" data-testid="automations-error">
          {error}
        </p>
      )}
      {draft ? (
        <AutomationForm draft={draft} onChange={setDraft} projects={trusted} onSave={() => void save()} onCancel={() => setDraft(null)} />
      ) : (
        <div className="form-actions">
          <button type="button" className="primary" data-testid="automation-new" onClick={() => setDraft(blankDraft())}>
            {t('automations.new')}
          </button>
          <button type="button" data-testid="automations-refresh" onClick={reload}>
            {t('automations.refresh')}
          </button>
        </div>
      )}
      {list.length === 0 && !draft && <p className="muted" data-testid="automations-empty">{t('automations.empty')}</p>}
      <ul className="automation-list" data-testid="automation-list" style={{ listStyle: 'none', padding: 0 }}>
        {list.map((a) => (
          <AutomationRow
            key={a.id}
            automation={a}
            project={projectName(a.projectId)}
            lastError={lastErrors[a.id]}
            confirming={confirming === a.id}
            onConfirm={(asking) => setConfirming(asking ? a.id : null)}
            onEnable={(enabled) => void run(() => automationSetEnabled({ id: a.id, enabled }))}
            onDelete={() => void run(() => automationDelete({ id: a.id })).then(() => setConfirming(null))}
            onEdit={() => setDraft(draftOf(a))}
            onMarkRun={() => void markRun(a)}
          />
        ))}
      </ul>
      <RunnerSection runner={runner} />
      <KeepAliveSection keepAlive={keepAlive} onSwitch={(enabled) => void setKeepAliveEnabled(enabled)} run={run} />
      <BackToChat onBack={onBack} />
    </main>
  );
}
