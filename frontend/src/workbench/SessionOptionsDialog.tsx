import { useState } from 'react';
import { runHostCall, type HostCall } from '../api/call';
import type { SessionRow } from '../api/session';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useDialog } from '../ui/overlay';

/** The options of one chat's agent, as the form edits them. */
export interface SessionOptionsForm {
  systemPromptOverride: string;
  extraRules: string;
  maxAgentTurns: string;
  noAskUser: boolean;
  jsonSchema: string;
  pluginDirs: string;
  worktreePath: string;
  worktreeBranch: string;
  forkAgentSession: boolean;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function formOf(meta: SessionRow): SessionOptionsForm {
  return {
    systemPromptOverride: text(meta.systemPromptOverride),
    extraRules: text(meta.extraRules),
    maxAgentTurns: typeof meta.maxAgentTurns === 'number' && meta.maxAgentTurns > 0 ? String(meta.maxAgentTurns) : '',
    noAskUser: meta.noAskUser === true,
    jsonSchema: text(meta.jsonSchema),
    pluginDirs: Array.isArray(meta.pluginDirs) ? meta.pluginDirs.filter((d): d is string => typeof d === 'string').join('\n') : '',
    worktreePath: text(meta.worktreePath),
    worktreeBranch: text(meta.worktreeBranch),
    forkAgentSession: meta.forkAgentSession === true,
  };
}

type Call = HostCall;

/** The host calls that turn `before` into `after`: one per changed option, none when nothing changed. */
export function optionCalls(id: string, before: SessionOptionsForm, after: SessionOptionsForm): Call[] | string {
  const calls: Call[] = [];
  const blankAsNull = (s: string) => (s.trim() ? s : null);
  if (after.systemPromptOverride !== before.systemPromptOverride)
    calls.push(['session_set_system_prompt_override', { id, systemPromptOverride: blankAsNull(after.systemPromptOverride) }]);
  if (after.extraRules !== before.extraRules) calls.push(['session_set_extra_rules', { id, extraRules: blankAsNull(after.extraRules) }]);
  if (after.maxAgentTurns.trim() !== before.maxAgentTurns.trim()) {
    const raw = after.maxAgentTurns.trim();
    if (raw && !/^\d+$/.test(raw)) return 'maxAgentTurns';
    calls.push(['session_set_max_agent_turns', { id, maxAgentTurns: raw ? Number(raw) : null }]);
  }
  if (after.noAskUser !== before.noAskUser) calls.push(['session_set_no_ask_user', { id, noAskUser: after.noAskUser }]);
  if (after.jsonSchema !== before.jsonSchema) calls.push(['session_set_json_schema', { id, jsonSchema: blankAsNull(after.jsonSchema) }]);
  if (after.pluginDirs !== before.pluginDirs)
    calls.push(['session_set_plugin_dirs', { id, pluginDirs: after.pluginDirs.split('\n').map((d) => d.trim()).filter(Boolean) }]);
  if (after.worktreePath !== before.worktreePath || after.worktreeBranch !== before.worktreeBranch)
    calls.push(['session_set_worktree', { id, worktreePath: blankAsNull(after.worktreePath.trim()), worktreeBranch: blankAsNull(after.worktreeBranch.trim()) }]);
  if (after.forkAgentSession !== before.forkAgentSession)
    calls.push(['session_set_fork_agent_session', { id, forkAgentSession: after.forkAgentSession }]);
  return calls;
}

/** A chat's own agent options: they apply from its next turn (the agent restarts for them). */
export function SessionOptionsDialog({ session, onSaved, onClose }: { session: SessionRow; onSaved(): void; onClose(): void }) {
  const t = useT();
  const dialogRef = useDialog(onClose);
  const [before] = useState(() => formOf(session));
  const [form, setForm] = useState(before);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const set = <K extends keyof SessionOptionsForm>(key: K, value: SessionOptionsForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const save = async () => {
    const calls = optionCalls(session.id, before, form);
    if (typeof calls === 'string') return setError(t('sessionOptions.badTurns'));
    setBusy(true);
    setError(null);
    try {
      for (const call of calls) await runHostCall(call);
      onSaved();
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const area = (key: 'systemPromptOverride' | 'extraRules' | 'jsonSchema' | 'pluginDirs', rows = 3) => (
    <label className="form-row">
      {t(`sessionOptions.${key}`)}
      <textarea className="form-field" rows={rows} data-testid={`session-option-${key}`} value={form[key]} onChange={(e) => set(key, e.target.value)} />
    </label>
  );

  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal"
        role="dialog"
        aria-label={t('sessionOptions.title')}
        data-testid="session-options-dialog"
        onClick={(e) => e.stopPropagation()}
        ref={dialogRef}
      >
        <h3>{t('sessionOptions.title')}</h3>
        <p className="muted small">{t('sessionOptions.intro')}</p>
        {area('systemPromptOverride')}
        {area('extraRules')}
        <label className="form-row">
          {t('sessionOptions.maxAgentTurns')}
          <input className="form-field" inputMode="numeric" data-testid="session-option-maxAgentTurns" value={form.maxAgentTurns} placeholder="0–200" onChange={(e) => set('maxAgentTurns', e.target.value)} />
        </label>
        <label className="form-row">
          <input type="checkbox" data-testid="session-option-noAskUser" checked={form.noAskUser} onChange={(e) => set('noAskUser', e.target.checked)} /> {t('sessionOptions.noAskUser')}
        </label>
        <label className="form-row">
          <input
            type="checkbox"
            data-testid="session-option-forkAgentSession"
            checked={form.forkAgentSession}
            onChange={(e) => set('forkAgentSession', e.target.checked)}
          />{' '}
          {t('controls.forkAgentSession')}
        </label>
        {area('jsonSchema', 4)}
        {area('pluginDirs')}
        <label className="form-row">
          {t('sessionOptions.worktreePath')}
          <input className="form-field" data-testid="session-option-worktreePath" value={form.worktreePath} onChange={(e) => set('worktreePath', e.target.value)} />
        </label>
        <label className="form-row">
          {t('sessionOptions.worktreeBranch')}
          <input className="form-field" data-testid="session-option-worktreeBranch" value={form.worktreeBranch} onChange={(e) => set('worktreeBranch', e.target.value)} />
        </label>
        {error && (
          <p className="form-error" role="alert" data-testid="session-options-error">
            {error}
          </p>
        )}
        <div className="prompt-actions">
          <button type="button" className="primary" disabled={busy} data-testid="session-options-save" onClick={() => void save()}>
            {t('common.save')}
          </button>
          <button type="button" className="secondary" onClick={onClose}>
            {t('common.cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}
