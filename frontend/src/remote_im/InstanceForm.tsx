import { useState } from 'react';

import type { ConfirmRequest } from '../ui/Confirm';
import { useT } from '../i18n/react';
import { CREDENTIAL_KEYS, KINDS, KIND_NOTES, OPTION_FIELDS, optionFieldValues, SCAN_KINDS, errorText, fieldLabel, optionsText, parseOptions, type ChannelInstance } from './imApi';
import { deleteInstance, saveInstance, testConnection } from '../api/remoteIm';
import { ScanSetup } from './ScanSetup';
import { CODE_WORDS, kindLabel, testFailureText, testResultText, useWords } from './words';

function aclText(acl: unknown, key: string): string {
  if (!acl || typeof acl !== 'object') return '';
  const v = (acl as Record<string, unknown>)[key];
  return typeof v === 'string' ? v : '';
}

function aclFlag(acl: unknown, key: string, fallback: boolean): boolean {
  if (!acl || typeof acl !== 'object') return fallback;
  const v = (acl as Record<string, unknown>)[key];
  return typeof v === 'boolean' ? v : fallback;
}

function scopeText(scope: unknown): string {
  if (scope && typeof scope === 'object') {
    const allow = (scope as { allow?: unknown }).allow;
    if (Array.isArray(allow)) return allow.filter((x) => typeof x === 'string').join(', ');
  }
  return '';
}

/** A suffix that tells a second bot of a kind from the first. */
function newIdSuffix(): string {
  return Date.now().toString(36);
}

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
  const [options, setOptions] = useState(optionsText(initial?.options, initial?.channel));
  const [fields, setFields] = useState<Record<string, unknown>>(optionFieldValues(kind, initial?.options));
  const [allow, setAllow] = useState(aclText(initial?.acl, 'allowFrom'));
  const [admins, setAdmins] = useState(aclText(initial?.acl, 'adminFrom'));
  const [mention, setMention] = useState(aclFlag(initial?.acl, 'requireMention', true));
  const [scope, setScope] = useState(scopeText(initial?.projectScope));
  const [presenter, setPresenter] = useState(initial?.presenter ?? 'auto');
  const [connect, setConnect] = useState(true);
  const [problem, setProblem] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const keys = CREDENTIAL_KEYS[kind] ?? ['token'];
  const stored = initial?.hasCredentials === true;
  const extra = OPTION_FIELDS[kind] ?? [];
  const notes = (KIND_NOTES[kind] ?? []).filter((n) => n.when({ secrets, options: fields, stored }));
  const setField = (key: string, value: unknown) => setFields((f) => ({ ...f, [key]: value }));
  const typedOptions = () => {
    const out: Record<string, unknown> = {};
    for (const f of extra) {
      if (f.where !== 'options' || !(f.key in fields)) continue;
      const v = fields[f.key];
      if (f.type === 'number') {
        if (typeof v === 'number' && Number.isFinite(v)) out[f.key] = v;
      } else if (f.type === 'bool') out[f.key] = v === true;
      else if (typeof v === 'string' && v.trim() !== '') out[f.key] = v.trim();
    }
    return out;
  };

  const idFor = () => {
    if (initial) return initial.id;
    if (!props.existing.some((i) => i.channel === kind)) return `${kind}-default`;
    return `${kind}-${newIdSuffix()}`;
  };

  const save = async () => {
    setProblem(null);
    setNote(null);
    if (allow.trim() === '*' && !(await props.confirm({ title: t('remote_im.form.anyTitle'), body: t('remote_im.form.anyBody'), button: t('remote_im.form.anyConfirm') })))
      return;
    const opts: Record<string, unknown> = { ...parseOptions(options), ...typedOptions(), allow_from: allow, require_mention: mention, group_reply_all: !mention };
    const scopeIds = scope
      .split(',')
      .map((s) => s.trim())
      .filter(Boolean);
    const typed = Object.fromEntries(Object.entries(secrets).filter(([, v]) => v.trim() !== ''));
    const id = idFor();
    const record: ChannelInstance = {
      id,
      channel: kind,
      name: name.trim() || (props.existing.some((i) => i.channel === kind && i.id !== id) ? `instance-${props.existing.length + 1}` : 'default'),
      enabled,
      hasCredentials: stored,
      options: opts,
      acl: { allowFrom: allow, allowChat: '', requireMention: mention, groupOnly: false, adminFrom: admins, shareSessionInChannel: false },
      projectScope: scopeIds.length === 0 ? 'all_trusted' : { allow: scopeIds },
      presenter: kind === 'weixin' ? 'text_only' : presenter,
      status: Object.keys(typed).length > 0 || stored ? 'configured' : 'unconfigured',
      lastError: null,
    };
    setBusy(true);
    try {
      const saved = await saveInstance({ instance: record, secrets: typed, connectAfterSave: connect });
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
    if (owner && allow.trim() === '') setAllow(owner);
    setNote(t('remote_im.scan.done'));
  };

  return (
    <form className="remote-im-form" data-testid="remote-im-form" onSubmit={(e) => { e.preventDefault(); void save(); }}>
      <h4>{initial ? initial.name : t('remote_im.list.add')}</h4>
      <label className="settings-row">
        <span>{t('remote_im.form.kind')}</span>
        <select
          data-testid="remote-im-kind"
          value={kind}
          disabled={initial !== null}
          onChange={(e) => {
            setKind(e.currentTarget.value);
            setFields({});
          }}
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
        <input data-testid="remote-im-name" value={name} onChange={(e) => setName(e.currentTarget.value)} />
      </label>
      <label className="settings-row">
        <input type="checkbox" data-testid="remote-im-enabled" checked={enabled} onChange={(e) => setEnabled(e.currentTarget.checked)} />
        {t('remote_im.form.enabled')}
      </label>
      <fieldset>
        <legend>{t('remote_im.form.credentials')}</legend>
        {keys.map((k) => (
          <label className="settings-row" key={k}>
            <span>{fieldLabel(k)}</span>
            <input
              type="password"
              autoComplete="off"
              data-testid={`remote-im-secret-${k}`}
              placeholder={stored ? t('remote_im.form.stored') : ''}
              value={secrets[k] ?? ''}
              onChange={(e) => {
                const v = e.currentTarget.value;
                setSecrets((s) => ({ ...s, [k]: v }));
              }}
            />
          </label>
        ))}
        {extra.map((f) => (
          <label className="settings-row" key={f.key}>
            {f.type === 'bool' ? (
              <input
                type="checkbox"
                data-testid={`im-setting-${f.key}`}
                checked={fields[f.key] === true}
                onChange={(e) => setField(f.key, e.currentTarget.checked)}
              />
            ) : (
              <span>{fieldLabel(f.key)}</span>
            )}
            {f.type === 'bool' && <span>{fieldLabel(f.key)}</span>}
            {f.type !== 'bool' && f.where === 'secrets' && (
              <input
                type="text"
                autoComplete="off"
                data-testid={`im-setting-${f.key}`}
                placeholder={stored ? t('remote_im.form.stored') : ''}
                value={secrets[f.key] ?? ''}
                onChange={(e) => {
                  const v = e.currentTarget.value;
                  setSecrets((s) => ({ ...s, [f.key]: v }));
                }}
              />
            )}
            {f.type !== 'bool' && f.where === 'options' && (
              <input
                type={f.type === 'number' ? 'number' : 'text'}
                data-testid={`im-setting-${f.key}`}
                value={fields[f.key] === undefined || (typeof fields[f.key] === 'number' && !Number.isFinite(fields[f.key])) ? '' : String(fields[f.key])}
                onChange={(e) => {
                  const v = e.currentTarget.value;
                  setField(f.key, f.type === 'number' ? (v.trim() === '' ? undefined : Number(v)) : v);
                }}
              />
            )}
          </label>
        ))}
        {notes.map((n) => (
          <p key={n.id} className={n.tone === 'warning' ? 'warning' : 'muted'} data-testid={`im-note-${n.id}`}>
            {t(n.text)}
          </p>
        ))}
        {SCAN_KINDS.includes(kind) && <ScanSetup channel={kind} onCompleted={scanned} />}
      </fieldset>
      <label className="settings-row">
        <span>{t('remote_im.form.options')}</span>
        <textarea data-testid="remote-im-options" rows={2} value={options} placeholder="key=value" onChange={(e) => setOptions(e.currentTarget.value)} />
      </label>
      <label className="settings-row">
        <span>{t('remote_im.form.allow')}</span>
        <input data-testid="remote-im-allow" value={allow} placeholder={t('remote_im.form.allowHint')} onChange={(e) => setAllow(e.currentTarget.value)} />
      </label>
      <label className="settings-row">
        <span>{t('remote_im.form.admins')}</span>
        <input data-testid="remote-im-admins" value={admins} onChange={(e) => setAdmins(e.currentTarget.value)} />
      </label>
      <label className="settings-row">
        <input type="checkbox" data-testid="remote-im-mention" checked={mention} onChange={(e) => setMention(e.currentTarget.checked)} />
        {t('remote_im.form.mention')}
      </label>
      <label className="settings-row">
        <span>{t('remote_im.form.scope')}</span>
        <input data-testid="remote-im-scope" value={scope} placeholder={t('remote_im.form.scopeAll')} onChange={(e) => setScope(e.currentTarget.value)} />
      </label>
      {kind !== 'weixin' && (
        <label className="settings-row">
          <span>{t('remote_im.form.presenter')}</span>
          <select data-testid="remote-im-presenter" value={presenter} onChange={(e) => setPresenter(e.currentTarget.value)}>
            <option value="auto">{t('remote_im.form.presenterAuto')}</option>
            <option value="text_only">{t('remote_im.form.presenterText')}</option>
          </select>
        </label>
      )}
      <label className="settings-row">
        <input type="checkbox" data-testid="remote-im-connect" checked={connect} onChange={(e) => setConnect(e.currentTarget.checked)} />
        {t('remote_im.form.connect')}
      </label>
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
      <div className="settings-row">
        <button type="submit" className="primary" data-testid="remote-im-save" disabled={busy}>
          {t('remote_im.form.save')}
        </button>
        {initial && (
          <>
            <button type="button" data-testid="remote-im-test" onClick={() => void test()}>
              {t('remote_im.form.test')}
            </button>
            <button type="button" data-testid="remote-im-delete" onClick={() => void remove()}>
              {t('remote_im.form.delete')}
            </button>
          </>
        )}
        <button type="button" onClick={props.onDone}>
          {t('common.cancel')}
        </button>
      </div>
    </form>
  );
}
