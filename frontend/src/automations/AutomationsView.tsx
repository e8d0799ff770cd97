import { useCallback, useEffect, useMemo, useState } from 'react';
import { hostServes, listen } from '../host';
import { projectsList, type Project } from '../api/session';
import { errorMessage } from '../ui/agentOptions';
import { useFormats, useT } from '../i18n/react';
import type { MessageKey } from '../i18n/en';
import {
  FREQUENCIES,
  hhmm,
  nextRunAfter,
  runErrorText,
  type AutomationInput,
} from './automationModel';
import type { Automation, AutomationRunnerStatus, KeepAliveStatus } from '../host/contract';
import { automationCreate, automationDelete, automationMarkRun, automationRunnerStatus, automationSetEnabled, automationUpdate, automationsList, schedulesLaunchAgentRevealHelper, schedulesLaunchAgentSetEnabled, schedulesLaunchAgentStatus } from '../api/automations';

const EFFORTS = ['low', 'medium', 'high', 'xhigh'];
const DAYS = [0, 1, 2, 3, 4, 5, 6];

interface Draft {
  id: string | null;
  title: string;
  prompt: string;
  projectId: string;
  modelId: string;
  effort: string;
  frequency: string;
  time: string;
  weekdays: number[];
}

function blankDraft(): Draft {
  const soon = new Date(Date.now() + 60_000);
  return { id: null, title: '', prompt: '', projectId: '', modelId: '', effort: '', frequency: 'daily', time: hhmm(soon), weekdays: [] };
}

function draftOf(a: Automation): Draft {
  return {
    id: a.id,
    title: a.title,
    prompt: a.prompt,
    projectId: a.projectId ?? '',
    modelId: a.modelId ?? '',
    effort: a.effort ?? '',
    frequency: a.frequency.toLowerCase(),
    time: a.time,
    weekdays: a.weekdays,
  };
}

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

function AutomationsPane({ onBack }: { onBack(): void }) {
  const t = useT();
  const formats = useFormats();
  const whenText = (iso: string | null) => (iso ? formats.dateTime(iso) : null);
  const [list, setList] = useState<Automation[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [runner, setRunner] = useState<AutomationRunnerStatus | null>(null);
  const [keepAlive, setKeepAlive] = useState<KeepAliveStatus | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [lastErrors, setLastErrors] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const [helperPath, setHelperPath] = useState<string | null>(null);

  const reload = useCallback(() => {
    automationsList().then(setList, (e: unknown) => setError(errorMessage(e)));
    automationRunnerStatus().then(setRunner, () => setRunner(null));
    schedulesLaunchAgentStatus().then(setKeepAlive, () => setKeepAlive(null));
  }, []);

  useEffect(() => {
    reload();
    projectsList().then(setProjects, () => setProjects([]));
  }, [reload]);
  useEffect(() => listen('automation://ran', () => reload()), [reload]);
  useEffect(
    () =>
      listen('automation://error', (p) => {
        setLastErrors((prev) => ({ ...prev, [p.automationId]: p.error }));
        reload();
      }),
    [reload],
  );

  const trusted = useMemo(() => projects.filter((p) => p.trusted === true), [projects]);
  const projectName = (id: string | null) => (id ? projects.find((p) => p.id === id)?.name ?? id : null);

  const run = async (work: () => Promise<unknown>) => {
    setError(null);
    try {
      await work();
      reload();
      return true;
    } catch (e) {
      setError(errorMessage(e));
      return false;
    }
  };

  const scheduleText = (a: Pick<Automation, 'frequency' | 'time' | 'weekdays'>) => {
    const frequency = a.frequency.toLowerCase();
    if (frequency === 'weekly') {
      if (a.weekdays.length === 0) return t('automations.schedule.weeklyAll', { time: a.time });
      const days = DAYS.filter((d) => a.weekdays.includes(d)).map((d) => t(`automations.day.${d}` as MessageKey));
      return t('automations.schedule.weekly', { days: days.join(', '), time: a.time });
    }
    if (frequency === 'weekdays' || frequency === 'once') return t(`automations.schedule.${frequency}` as MessageKey, { time: a.time });
    return t('automations.schedule.daily', { time: a.time });
  };

  const draftNext = draft ? nextRunAfter(draft, new Date()) : null;

  const save = async () => {
    if (!draft) return;
    const input: AutomationInput = {
      title: draft.title,
      prompt: draft.prompt,
      projectId: draft.projectId || null,
      modelId: draft.modelId.trim() || null,
      effort: draft.effort || null,
      frequency: draft.frequency,
      time: draft.time,
      weekdays: draft.frequency === 'weekly' ? draft.weekdays : [],
      nextRunAt: draftNext ? draftNext.toISOString() : null,
    };
    const done = await run(() =>
      draft.id ? automationUpdate({ id: draft.id, input }) : automationCreate({ input }),
    );
    if (done) setDraft(null);
  };

  const markRun = (a: Automation) => {
    const now = new Date();
    const next = a.frequency.toLowerCase() === 'once' ? null : nextRunAfter(a, new Date(now.getTime() + 60_000));
    return run(() =>
      automationMarkRun({ id: a.id, lastRunAt: now.toISOString(), nextRunAt: next ? next.toISOString() : null }),
    );
  };

  const setKeepAliveEnabled = async (enabled: boolean) => {
    setError(null);
    try {
      setKeepAlive(await schedulesLaunchAgentSetEnabled({ enabled }));
    } catch (e) {
      setError(errorMessage(e));
      reload();
    }
  };

  const reveal = () =>
    run(async () => {
      setHelperPath(await schedulesLaunchAgentRevealHelper());
    });

  return (
    <main className="pane automations-pane" data-testid="automations-pane">
      <h2>{t('automations.title')}</h2>
      <p className="muted">{t('automations.intro')}</p>
      {error && (
        <p className="error" role="alert" data-testid="automations-error">
          {error}
        </p>
      )}

      {!draft && (
        <div className="form-actions">
          <button type="button" className="primary" data-testid="automation-new" onClick={() => setDraft(blankDraft())}>
            {t('automations.new')}
          </button>
          <button type="button" data-testid="automations-refresh" onClick={reload}>
            {t('automations.refresh')}
          </button>
        </div>
      )}

      {draft && (
        <form
          className="automation-form"
          style={{ display: 'grid', gap: 10, maxWidth: 560 }}
          data-testid="automation-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <h3>{t(draft.id ? 'automations.form.edit' : 'automations.form.create')}</h3>
          <label className="form-row">
            <span>{t('automations.field.title')}</span>
            <input data-testid="automation-title" value={draft.title} onChange={(e) => setDraft({ ...draft, title: e.target.value })} />
          </label>
          <label className="form-row">
            <span>{t('automations.field.prompt')}</span>
            <textarea data-testid="automation-prompt" rows={4} value={draft.prompt} onChange={(e) => setDraft({ ...draft, prompt: e.target.value })} />
          </label>
          <label className="form-row">
            <span>{t('automations.field.project')}</span>
            <select data-testid="automation-project" value={draft.projectId} onChange={(e) => setDraft({ ...draft, projectId: e.target.value })}>
              <option value="">{t('automations.field.noProject')}</option>
              {trusted.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name ?? p.path ?? p.id}
                </option>
              ))}
            </select>
          </label>
          <label className="form-row">
            <span>{t('automations.field.model')}</span>
            <input
              data-testid="automation-model"
              placeholder={t('automations.field.modelDefault')}
              value={draft.modelId}
              onChange={(e) => setDraft({ ...draft, modelId: e.target.value })}
            />
          </label>
          <label className="form-row">
            <span>{t('automations.field.effort')}</span>
            <select data-testid="automation-effort" value={draft.effort} onChange={(e) => setDraft({ ...draft, effort: e.target.value })}>
              <option value="">{t('automations.field.effortDefault')}</option>
              {EFFORTS.map((effort) => (
                <option key={effort} value={effort}>
                  {t(`automations.effort.${effort}` as MessageKey)}
                </option>
              ))}
            </select>
          </label>
          <label className="form-row">
            <span>{t('automations.field.frequency')}</span>
            <select data-testid="automation-frequency" value={draft.frequency} onChange={(e) => setDraft({ ...draft, frequency: e.target.value })}>
              {FREQUENCIES.map((f) => (
                <option key={f} value={f}>
                  {t(`automations.freq.${f}` as MessageKey)}
                </option>
              ))}
            </select>
          </label>
          <label className="form-row">
            <span>{t('automations.field.time')}</span>
            <input data-testid="automation-time" type="time" value={draft.time} onChange={(e) => setDraft({ ...draft, time: e.target.value })} />
          </label>
          {draft.frequency === 'weekly' && (
            <fieldset data-testid="automation-days">
              <legend>{t('automations.field.days')}</legend>
              {DAYS.map((d) => (
                <label key={d}>
                  <input
                    type="checkbox"
                    data-testid={`automation-day-${d}`}
                    checked={draft.weekdays.includes(d)}
                    onChange={(e) =>
                      setDraft({
                        ...draft,
                        weekdays: e.target.checked ? [...draft.weekdays, d].sort() : draft.weekdays.filter((x) => x !== d),
                      })
                    }
                  />
                  {t(`automations.day.${d}` as MessageKey)}
                </label>
              ))}
            </fieldset>
          )}
          <p className="muted" data-testid="automation-draft-next">
            {draftNext ? t('automations.nextRun', { when: formats.dateTime(draftNext) }) : t('automations.noSlot')}
          </p>
          <div className="form-actions">
            <button type="submit" className="primary" data-testid="automation-save" disabled={!draft.title.trim() || !draft.prompt.trim()}>
              {t('automations.save')}
            </button>
            <button type="button" data-testid="automation-cancel" onClick={() => setDraft(null)}>
              {t('automations.cancel')}
            </button>
          </div>
        </form>
      )}

      {list.length === 0 && !draft && <p className="muted" data-testid="automations-empty">{t('automations.empty')}</p>}
      <ul className="automation-list" data-testid="automation-list" style={{ listStyle: 'none', padding: 0 }}>
        {list.map((a) => (
          <li
            key={a.id}
            className="automation-row"
            data-testid="automation-row"
            data-automation-id={a.id}
            style={{ borderBottom: '1px solid var(--border, #ddd)', padding: '10px 0' }}
          >
            <div className="automation-head" style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
              <strong data-testid="automation-row-title">{a.title}</strong>
              <label>
                <input
                  type="checkbox"
                  role="switch"
                  aria-checked={a.enabled}
                  data-testid="automation-enabled"
                  checked={a.enabled}
                  onChange={(e) => void run(() => automationSetEnabled({ id: a.id, enabled: e.target.checked }))}
                />
                {t('automations.enabled')}
              </label>
            </div>
            <div data-testid="automation-row-schedule">{scheduleText(a)}</div>
            {a.projectId && <div data-testid="automation-row-project">{projectName(a.projectId)}</div>}
            <div className="muted" data-testid="automation-row-last">
              {t('automations.lastRun', { when: whenText(a.lastRunAt) ?? t('automations.never') })}
            </div>
            <div className="muted" data-testid="automation-row-next" data-next-run-at={a.nextRunAt ?? ''}>
              {t('automations.nextRun', { when: whenText(a.nextRunAt) ?? t('automations.notScheduled') })}
            </div>
            {lastErrors[a.id] !== undefined && (
              <div className="error" data-testid="automation-row-error">
                {t('automations.lastError', { error: runErrorText(t, lastErrors[a.id] ?? '') })}
              </div>
            )}
            {confirming === a.id ? (
              <div className="form-actions" data-testid="automation-delete-confirm">
                <span>{t('automations.deleteConfirm', { title: a.title })}</span>
                <button
                  type="button"
                  className="danger"
                  data-testid="automation-delete-yes"
                  onClick={() => void run(() => automationDelete({ id: a.id })).then(() => setConfirming(null))}
                >
                  {t('automations.deleteYes')}
                </button>
                <button type="button" data-testid="automation-delete-no" onClick={() => setConfirming(null)}>
                  {t('automations.deleteNo')}
                </button>
              </div>
            ) : (
              <div className="form-actions">
                <button type="button" data-testid="automation-edit" onClick={() => setDraft(draftOf(a))}>
                  {t('automations.edit')}
                </button>
                <button type="button" data-testid="automation-mark-run" onClick={() => void markRun(a)}>
                  {t('automations.markRun')}
                </button>
                <button type="button" data-testid="automation-delete" onClick={() => setConfirming(a.id)}>
                  {t('automations.delete')}
                </button>
              </div>
            )}
          </li>
        ))}
      </ul>

      <section data-testid="automation-runner">
        <h3>{t('automations.runner.title')}</h3>
        {runner && (
          <>
            <p data-testid="automation-runner-state">
              {runner.running
                ? t('automations.runner.running', {
                    count: runner.enabledCount,
                    when: whenText(runner.lastTickAt) ?? t('automations.runner.noTick'),
                  })
                : t('automations.runner.stopped')}
            </p>
            <p className="muted" data-testid="automation-runner-honesty">
              {t(runner.oneshotMode ? 'automations.runner.aboutOneshot' : 'automations.runner.about')}
            </p>
          </>
        )}
      </section>

      <section data-testid="automation-keepalive">
        <h3>{t('automations.keepAlive.title')}</h3>
        {keepAlive && (
          <>
            <label>
              <input
                type="checkbox"
                role="switch"
                aria-checked={keepAlive.enabled}
                data-testid="automation-keepalive-switch"
                checked={keepAlive.enabled}
                onChange={(e) => void setKeepAliveEnabled(e.target.checked)}
              />
              {t('automations.keepAlive.switch')}
            </label>
            <p data-testid="automation-keepalive-state">
              {keepAlive.installed && keepAlive.installedPlist
                ? t('automations.keepAlive.installed', { path: keepAlive.installedPlist })
                : t('automations.keepAlive.notInstalled')}
            </p>
            <p className="muted" data-testid="automation-keepalive-about">{t('automations.keepAlive.about')}</p>
          </>
        )}
        <button type="button" data-testid="automation-keepalive-reveal" onClick={() => void reveal()}>
          {t('automations.keepAlive.reveal')}
        </button>
        {helperPath && <p data-testid="automation-keepalive-path">{t('automations.keepAlive.revealed', { path: helperPath })}</p>}
      </section>

      <BackToChat onBack={onBack} />
    </main>
  );
}
