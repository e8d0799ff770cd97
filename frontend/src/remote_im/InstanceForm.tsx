import { errorText } from '../host/errors';
import { useState } from 'react';

import type { ConfirmRequest } from '../ui/Confirm';
import { useT } from '../i18n/react';
import { KINDS, OPTION_FIELDS, optionFieldValues, type ChannelInstance } from './imApi';
import { deleteInstance, saveInstance, testConnection } from '../api/remoteIm';
import { CODE_WORDS, kindLabel, testFailureText, testResultText, useWords } from './words';
import { accessOf, instanceId, instanceRecord, type AccessForm } from './instanceRecord';
import { CredentialFields } from './CredentialFields';
import { AccessFields } from './AccessFields';

/** One bot: kind, name, write-only credentials, who may write, the mention rule and its projects. */
export function InstanceForm(props: {
  initial: ChannelInstance | null;
  defaultKind?: string;
  existing: ChannelInstance[];
  confirm: (r: ConfirmRequest) => Promise<boolean>;
  onDone: () => void;
  onSaved: (saved: ChannelInstance) => void;
}) {
  const t = useT();
  const words = useWords();
  const [initial, setInitial] = useState<ChannelInstance | null>(props.initial);
  const [kind, setKind] = useState(initial?.channel ?? (props.defaultKind && KINDS.includes(props.defaultKind) ? props.defaultKind : 'telegram'));
  const [name, setName] = useState(initial?.name ?? '');
  const [enabled, setEnabled] = useState(initial?.enabled ?? true);
  const [secrets, setSecrets] = useState<Record<string, string>>({});
  const [fields, setFields] = useState<Record<string, unknown>>(optionFieldValues(kind, initial?.options));
  const [access, setAccess] = useState<AccessForm>(() => accessOf(initial));
  const [problem, setProblem] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const stored = initial?.hasCredentials === true;
  const { allow } = access;

  const save = async () => {
    setProblem(null);
    setNote(null);
    if (allow.trim() === '*' && !(await props.confirm({ title: t('remote_im.form.anyTitle'), body: t('remote_im.form.anyBody'), button: t('remote_im.form.anyConfirm') })))
      return;
    const typed = Object.fromEntries(Object.entries(secrets).filter(([, v]) => v.trim() !== ''));
    const id = instanceId(initial, kind, props.existing);
    const record = instanceRecord({ id, kind, name, enabled, stored, typed, access, extra: OPTION_FIELDS[kind] ?? [], fields, existing: props.existing });
    setBusy(true);
    try {
      const saved = await saveInstance({ instance: record, secrets: typed, connectAfterSave: access.connect });
      setSecrets({});
      setInitial(saved);
      const saidNote = t('remote_im.form.saved', { status: words(saved.status) });
      setNote(allow.trim() === '' ? `${saidNote} ${t('remote_im.form.allowEmpty')}` : saidNote);
      props.onSaved(saved);
    } catch (e) {
      setProblem(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!initial) return;
    if (!(await props.confirm({ title: t('remote_im.form.deleteTitle'), body: t('remote_im.form.deleteBody', { name: initial.name }), button: t('remote_im.form.delete') })))
      return;
    try {
      await deleteInstance(initial.id);
      props.onDone();
    } catch (e) {
      setProblem(errorText(e));
    }
  };

  const test = async () => {
    if (!initial) return;
    setProblem(null);
    setNote(null);
    try {
      const r = await testConnection(kind, initial.id);
      const result = CODE_WORDS[r.message] ? words(r.message) : r.ok ? testResultText(t, r.message) : testFailureText(t, r.message);
      setNote(t(r.ok ? 'remote_im.test.ok' : 'remote_im.test.failed', { result }));
    } catch (e) {
      setProblem(errorText(e));
    }
  };

  const scanned = (values: Record<string, string>, owner: string | null) => {
    setSecrets((s) => ({ ...s, ...values }));
    if (owner && allow.trim() === '') setAccess((a) => ({ ...a, allow: owner }));
    setNote(t('remote_im.scan.done'));
  };

  return (
    <form className="remote-im-form" data-testid="remote-im-form" onSubmit={(e) => { e.preventDefault(); void save(); }}>
      <h4>{initial ? initial.name : t('remote_im.list.add')}</h4>
      <BotFields
        kind={kind}
        kindFixed={initial !== null}
        onKind={(next) => {
          setKind(next);
          setFields({});
        }}
        name={name}
        onName={setName}
        enabled={enabled}
        onEnabled={setEnabled}
      />
      <CredentialFields
        kind={kind}
        stored={stored}
        secrets={secrets}
        onSecret={(key, value) => setSecrets((s) => ({ ...s, [key]: value }))}
        fields={fields}
        onField={(key, value) => setFields((f) => ({ ...f, [key]: value }))}
        onScanned={scanned}
      />
      <AccessFields kind={kind} access={access} onChange={(patch) => setAccess((a) => ({ ...a, ...patch }))} />
      <FormOutcome problem={problem} note={note} />
      <FormButtons saved={initial !== null} busy={busy} onTest={() => void test()} onRemove={() => void remove()} onCancel={props.onDone} />
    </form>
  );
}

/** What went wrong with the last save, test or removal, or what it said. */
function FormOutcome({ problem, note }: { problem: string | null; note: string | null }) {
  return (
    <>
      {problem && (
        <p className="error" role="alert" data-testid="remote-im-form-error">
          {problem}
        </p>
      )}
      {note && (
        <p className="muted" data-testid="remote-im-form-note">
          {note}
        </p>
      )}
    </>
  );
}

interface BotProps {
  kind: string;
  /** A saved bot keeps its kind. */
  kindFixed: boolean;
  onKind(kind: string): void;
  name: string;
  onName(name: string): void;
  enabled: boolean;
  onEnabled(enabled: boolean): void;
}

/** The bot's kind, its name and whether it is on. */
function BotFields({ kind, kindFixed, onKind, name, onName, enabled, onEnabled }: BotProps) {
  const t = useT();
  return (
    <>
      <label className="settings-row">
        <span>{t('remote_im.form.kind')}</span>
        <select
          data-testid="remote-im-kind"
          value={kind}
          disabled={kindFixed}
          onChange={(e) => onKind(e.currentTarget.value)}
        >
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {kindLabel(t, k)}
            </option>
          ))}
        </select>
      </label>
      <label className="settings-row">
        <span>{t('remote_im.form.name')}</span>
        <input data-testid="remote-im-name" value={name} onChange={(e) => onName(e.currentTarget.value)} />
      </label>
      <label className="settings-row">
        <input type="checkbox" data-testid="remote-im-enabled" checked={enabled} onChange={(e) => onEnabled(e.currentTarget.checked)} />
        {t('remote_im.form.enabled')}
      </label>
    </>
  );
}

/** Save, and for a saved bot its test and removal, and the way out. */
function FormButtons({ saved, busy, onTest, onRemove, onCancel }: { saved: boolean; busy: boolean; onTest(): void; onRemove(): void; onCancel(): void }) {
  const t = useT();
  return (
    <div className="settings-row">
      <button type="submit" className="primary" data-testid="remote-im-save" disabled={busy}>
        {t('remote_im.form.save')}
      </button>
      {saved && (
        <>
          <button type="button" data-testid="remote-im-test" onClick={onTest}>
            {t('remote_im.form.test')}
          </button>
          <button type="button" data-testid="remote-im-delete" onClick={onRemove}>
            {t('remote_im.form.delete')}
          </button>
        </>
      )}
      <button type="button" onClick={onCancel}>
        {t('common.cancel')}
      </button>
    </div>
  );
}
