import type { Project } from '../api/session';
import type { Automation } from '../host/contract';
import type { MessageKey } from '../i18n/en';
import { useFormats, useT } from '../i18n/react';
import { DAYS, FREQUENCIES, hhmm, nextRunAfter, type AutomationInput } from './automationModel';

const EFFORTS = ['low', 'medium', 'high', 'xhigh'];

/** An automation as the form edits it: every field a text, none left out. */
export interface Draft {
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

export function blankDraft(): Draft {
  const soon = new Date(Date.now() + 60_000);
  return { id: null, title: '', prompt: '', projectId: '', modelId: '', effort: '', frequency: 'daily', time: hhmm(soon), weekdays: [] };
}

export function draftOf(a: Automation): Draft {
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

/** What the host stores of the draft, to run next at `next`: empty fields as none, the week's days only for a weekly one. */
export function draftInput(draft: Draft, next: Date | null): AutomationInput {
  return {
    title: draft.title,
    prompt: draft.prompt,
    projectId: draft.projectId || null,
    modelId: draft.modelId.trim() || null,
    effort: draft.effort || null,
    frequency: draft.frequency,
    time: draft.time,
    weekdays: draft.frequency === 'weekly' ? draft.weekdays : [],
    nextRunAt: next ? next.toISOString() : null,
  };
}

interface FormProps {
  draft: Draft;
  onChange(draft: Draft): void;
  /** The projects an automation may run in: the trusted ones. */
  projects: Project[];
  onSave(): void;
  onCancel(): void;
}

/** The form of a new automation or of one being edited, with the next run its schedule gives. */
export function AutomationForm({ draft, onChange, projects, onSave, onCancel }: FormProps) {
  const t = useT();
  return (
    <form
      className="automation-form"
      style={{ display: 'grid', gap: 10, maxWidth: 560 }}
      data-testid="automation-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSave();
      }}
    >
      <h3>{t(draft.id ? 'automations.form.edit' : 'automations.form.create')}</h3>
      <label className="form-row">
        <span>{t('automations.field.title')}</span>
        <input data-testid="automation-title" value={draft.title} onChange={(e) => onChange({ ...draft, title: e.target.value })} />
      </label>
      <label className="form-row">
        <span>{t('automations.field.prompt')}</span>
        <textarea data-testid="automation-prompt" rows={4} value={draft.prompt} onChange={(e) => onChange({ ...draft, prompt: e.target.value })} />
      </label>
      <AgentFields draft={draft} onChange={onChange} projects={projects} />
      <ScheduleFields draft={draft} onChange={onChange} />
      <div className="form-actions">
        <button type="submit" className="primary" data-testid="automation-save" disabled={!draft.title.trim() || !draft.prompt.trim()}>
          {t('automations.save')}
        </button>
        <button type="button" data-testid="automation-cancel" onClick={onCancel}>
          {t('automations.cancel')}
        </button>
      </div>
    </form>
  );
}

/** Where and how the agent runs the prompt: the project, the model and the effort. */
function AgentFields({ draft, onChange, projects }: Omit<FormProps, 'onSave' | 'onCancel'>) {
  const t = useT();
  return (
    <>
      <label className="form-row">
        <span>{t('automations.field.project')}</span>
        <select data-testid="automation-project" value={draft.projectId} onChange={(e) => onChange({ ...draft, projectId: e.target.value })}>
          <option value="">{t('automations.field.noProject')}</option>
          {projects.map((p) => (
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
          onChange={(e) => onChange({ ...draft, modelId: e.target.value })}
        />
      </label>
      <label className="form-row">
        <span>{t('automations.field.effort')}</span>
        <select data-testid="automation-effort" value={draft.effort} onChange={(e) => onChange({ ...draft, effort: e.target.value })}>
          <option value="">{t('automations.field.effortDefault')}</option>
          {EFFORTS.map((effort) => (
            <option key={effort} value={effort}>
              {t(`automations.effort.${effort}` as MessageKey)}
            </option>
          ))}
        </select>
      </label>
    </>
  );
}

/** When the prompt runs: how often, at what time and on which days, and the next run that gives. */
function ScheduleFields({ draft, onChange }: Pick<FormProps, 'draft' | 'onChange'>) {
  const t = useT();
  const formats = useFormats();
  const next = nextRunAfter(draft, new Date());
  return (
    <>
      <label className="form-row">
        <span>{t('automations.field.frequency')}</span>
        <select data-testid="automation-frequency" value={draft.frequency} onChange={(e) => onChange({ ...draft, frequency: e.target.value })}>
          {FREQUENCIES.map((f) => (
            <option key={f} value={f}>
              {t(`automations.freq.${f}` as MessageKey)}
            </option>
          ))}
        </select>
      </label>
      <label className="form-row">
        <span>{t('automations.field.time')}</span>
        <input data-testid="automation-time" type="time" value={draft.time} onChange={(e) => onChange({ ...draft, time: e.target.value })} />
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
                onChange={(e) => onChange({ ...draft, weekdays: e.target.checked ? [...draft.weekdays, d].sort() : draft.weekdays.filter((x) => x !== d) })}
              />
              {t(`automations.day.${d}` as MessageKey)}
            </label>
          ))}
        </fieldset>
      )}
      <p className="muted" data-testid="automation-draft-next">
        {next ? t('automations.nextRun', { when: formats.dateTime(next) }) : t('automations.noSlot')}
      </p>
    </>
  );
}
