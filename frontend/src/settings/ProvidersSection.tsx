import { useConfirm } from '../workbench/Confirm';
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../host';
import { errorText } from '../host/errors';
import {
  balanceText, checkArgs, emptyForm, formFromRecord, hostProvidersApi, mergeListedModels, upsertArgs,
  type ProviderForm, type ProvidersApi, type ProvidersView,
} from './providers';
import { ProvidersImport } from './ProvidersImport';
import { errorMessage } from './agentOptions';
import { pt } from './providersStrings';
import { useT } from '../i18n/react';

const DIALECTS = ['chat_completions', 'responses', 'messages'] as const;
type Dialect = (typeof DIALECTS)[number];

type Note = { kind: 'ok' | 'error'; text: string };

function testNote(r: { ok: boolean; status: number | null; latencyMs: number; errorKind?: string | null; error: string | null }): Note {
  if (r.ok && r.errorKind === undefined) return { kind: 'ok', text: pt('pingOk', { status: r.status ?? pt('noStatus'), ms: r.latencyMs }) };
  if (r.ok) return { kind: 'ok', text: pt('testOk', { status: r.status ?? '', ms: r.latencyMs }) };
  if (r.errorKind === undefined) return { kind: 'error', text: pt('pingFailed', { error: r.error ?? '', ms: r.latencyMs }) };
  return {
    kind: 'error',
    text: pt('testFailed', { kind: r.errorKind ?? 'error', status: r.status ?? pt('noStatus'), error: r.error ?? '', ms: r.latencyMs }),
  };
}

/** Settings → Account → Providers: the custom providers, their form, their checks and the route. */
export function ProvidersSection({ api = hostProvidersApi }: { api?: ProvidersApi }) {
  const t = useT();
  const [view, setView] = useState<ProvidersView | null>(null);
  const [form, setForm] = useState<ProviderForm | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<Note | null>(null);
  const [rowNotes, setRowNotes] = useState<Record<string, Note>>({});
  const [confirmElement, ask] = useConfirm();

  const run = useCallback(async (job: () => Promise<ProvidersView | void>) => {
    setBusy(true);
    setNote(null);
    try {
      const next = await job();
      if (next) {
        setView(next);
        if (next.switchedToIndependent) setNote({ kind: 'ok', text: pt('switchedToIndependent') });
      }
      return true;
    } catch (error) {
      setNote({ kind: 'error', text: errorMessage(error) });
      return false;
    } finally {
      setBusy(false);
    }
  }, []);

  useEffect(() => {
    void run(() => api.list());
  }, [api, run]);

  const rowCheck = async (id: string, job: () => Promise<Note>) => {
    setRowNotes((n) => ({ ...n, [id]: { kind: 'ok', text: '…' } }));
    try {
      const result = await job();
      setRowNotes((n) => ({ ...n, [id]: result }));
    } catch (error) {
      setRowNotes((n) => ({ ...n, [id]: { kind: 'error', text: errorMessage(error) } }));
    }
  };

  const save = async () => {
    if (!form) return;
    if (await run(() => api.upsert(upsertArgs(form)))) setForm(null);
  };

  if (!view) {
    return (
      <section className="providers-section" data-testid="providers-section">
        <h2>{pt('title')}</h2>
        {note ? <p className="error" role="alert">{note.text}</p> : <p className="muted">{pt('loading')}</p>}
      </section>
    );
  }

  return (
    <section className="providers-section" data-testid="providers-section">
      {confirmElement}
      <h2>{pt('title')}</h2>
      <p className="muted">{pt('intro')}</p>
      <p data-testid="providers-route">
        {view.activeSource === 'custom' ? pt('customActive', { id: view.activeProviderId ?? '' }) : pt('officialActive')}{' '}
        {view.activeSource === 'custom' && (
          <button type="button" disabled={busy} onClick={() => void run(() => api.activate('official'))} data-testid="providers-use-official">
            {pt('useOfficial')}
          </button>
        )}{' '}
        <PingButton />
      </p>
      {note && <p className={note.kind === 'error' ? 'error' : 'muted'} role={note.kind === 'error' ? 'alert' : 'status'} data-testid="providers-note">{note.text}</p>}
      {view.providers.length === 0 && <p className="muted">{pt('empty')}</p>}
      <ul className="providers-list">
        {view.providers.map((p) => {
          const active = view.activeSource === 'custom' && view.activeProviderId === p.id;
          const rowNote = rowNotes[p.id];
          return (
            <li key={p.id} data-testid={`provider-${p.id}`}>
              <strong>{p.name}</strong> <code>{p.id}</code> {active && <span className="badge">{pt('active')}</span>}
              {p.isDefault && <span className="badge">{pt('isDefault')}</span>}
              <div className="muted">{p.baseUrl} · {p.model} · {DIALECTS.includes(p.apiBackend as Dialect) ? t(`providers.dialect.${p.apiBackend as Dialect}`) : p.apiBackend}</div>
              <div className="provider-actions">
                <button type="button" disabled={busy} onClick={() => setForm(formFromRecord(p))}>{pt('edit')}</button>
                <button type="button" disabled={busy} data-testid={`provider-test-${p.id}`}
                  onClick={() => void rowCheck(p.id, async () => testNote(await api.testModel({ model: p.model, providerId: p.id })))}>{pt('test')}</button>
                <button type="button" disabled={busy}
                  onClick={() => void rowCheck(p.id, async () => testNote(await api.ping({ providerId: p.id })))}>{pt('ping')}</button>
                <button type="button" disabled={busy}
                  onClick={() => void rowCheck(p.id, async () => {
                    const r = await api.balance({ providerId: p.id });
                    return { kind: r.ok ? 'ok' : 'error', text: balanceText(r) };
                  })}>{pt('balance')}</button>
                <button type="button" disabled={busy}
                  onClick={() => void rowCheck(p.id, async () => {
                    const list = await api.listModels({ baseUrl: p.baseUrl, providerId: p.id });
                    return { kind: 'ok', text: pt('modelsFound', { count: list.models.length, endpoint: list.endpoint }) };
                  })}>{pt('listModels')}</button>
                {!active && (
                  <button type="button" disabled={busy} data-testid={`provider-activate-${p.id}`}
                    onClick={() => void run(() => api.activate('custom', p.id))}>{pt('activate')}</button>
                )}
                {!p.isDefault && (
                  <button type="button" disabled={busy} onClick={() => void run(() => api.setDefault(p.id))}>{pt('setDefault')}</button>
                )}
                <button type="button" disabled={busy} data-testid={`provider-remove-${p.id}`}
                  onClick={() =>
                    void ask({ body: pt('removeConfirm', { id: p.id }), button: pt('remove') }).then((ok) => {
                      if (ok) void run(() => api.remove(p.id));
                    })
                  }>{pt('remove')}</button>
              </div>
              {rowNote && <p className={rowNote.kind === 'error' ? 'error' : 'muted'} data-testid={`provider-note-${p.id}`}>{rowNote.text}</p>}
            </li>
          );
        })}
      </ul>
      {!form && (
        <button type="button" disabled={busy} onClick={() => setForm(emptyForm())} data-testid="providers-add">{pt('add')}</button>
      )}
      {form && <ProviderFormView form={form} setForm={setForm} busy={busy} api={api} onSave={() => void save()} />}
      <ProvidersImport api={api} disabled={busy} onView={setView} />
    </section>
  );
}

function ProviderFormView({ form, setForm, busy, api, onSave }: {
  form: ProviderForm;
  setForm: (f: ProviderForm | null) => void;
  busy: boolean;
  api: ProvidersApi;
  onSave: () => void;
}) {
  const t = useT();
  const [check, setCheck] = useState<Note | null>(null);
  const set = <K extends keyof ProviderForm>(key: K, value: ProviderForm[K]) => setForm({ ...form, [key]: value });
  const text = (key: 'id' | 'name' | 'baseUrl' | 'apiKey' | 'model' | 'contextWindow', label: string, extra: Record<string, unknown> = {}) => (
    <label>
      {label}
      <input value={form[key]} onChange={(e) => set(key, e.target.value)} data-testid={`provider-form-${key}`} {...extra} />
    </label>
  );
  const checkJob = async (job: () => Promise<Note>) => {
    setCheck({ kind: 'ok', text: '…' });
    try {
      setCheck(await job());
    } catch (error) {
      setCheck({ kind: 'error', text: errorMessage(error) });
    }
  };
  return (
    <form className="provider-form" data-testid="provider-form" onSubmit={(e) => { e.preventDefault(); onSave(); }}>
      {text('id', pt('id'), { readOnly: !form.isNew, required: true })}
      {text('name', pt('name'))}
      {text('baseUrl', pt('baseUrl'), { required: true, placeholder: 'https://api.example.com/v1' })}
      {text('apiKey', pt('apiKey'), { type: 'password', autoComplete: 'off', placeholder: form.isNew ? '' : pt('apiKeyKeep') })}
      <label>
        {pt('apiBackend')}
        <select value={form.apiBackend} onChange={(e) => set('apiBackend', e.target.value as ProviderForm['apiBackend'])}>
          {DIALECTS.map((d) => (
            <option key={d} value={d}>
              {t(`providers.dialect.${d}`)}
            </option>
          ))}
        </select>
      </label>
      {text('model', pt('model'))}
      {text('contextWindow', pt('contextWindow'), { inputMode: 'numeric' })}
      <fieldset>
        <legend>{pt('models')}</legend>
        {form.models.map((m, i) => (
          <div key={i} className="provider-row">
            <input aria-label={pt('id')} value={m.id} onChange={(e) => set('models', form.models.map((x, j) => (j === i ? { ...x, id: e.target.value } : x)))} />
            <input aria-label={pt('name')} value={m.name} onChange={(e) => set('models', form.models.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))} />
            <input aria-label={pt('contextWindow')} value={m.contextWindow} inputMode="numeric" onChange={(e) => set('models', form.models.map((x, j) => (j === i ? { ...x, contextWindow: e.target.value } : x)))} />
            <label><input type="checkbox" checked={m.supportsVision} onChange={(e) => set('models', form.models.map((x, j) => (j === i ? { ...x, supportsVision: e.target.checked } : x)))} />{pt('vision')}</label>
            <button type="button" onClick={() => set('models', form.models.filter((_, j) => j !== i))}>{pt('removeRow')}</button>
          </div>
        ))}
        <button type="button" onClick={() => set('models', [...form.models, { id: '', name: '', contextWindow: '', supportsVision: false }])}>{pt('addRow')}</button>
        <button type="button" disabled={busy} onClick={() => void checkJob(async () => {
          const list = await api.listModels({ baseUrl: form.baseUrl, apiKey: form.apiKey.trim() || null, providerId: form.isNew ? null : form.id });
          set('models', mergeListedModels(form.models, list.models));
          return { kind: 'ok', text: pt('modelsFound', { count: list.models.length, endpoint: list.endpoint }) };
        })}>{pt('listModels')}</button>
      </fieldset>
      <fieldset>
        <legend>{pt('efforts')}</legend>
        {form.efforts.map((e, i) => (
          <div key={i} className="provider-row">
            <input aria-label={pt('id')} value={e.id} onChange={(ev) => set('efforts', form.efforts.map((x, j) => (j === i ? { ...x, id: ev.target.value } : x)))} />
            <input aria-label={pt('name')} value={e.name} onChange={(ev) => set('efforts', form.efforts.map((x, j) => (j === i ? { ...x, name: ev.target.value } : x)))} />
            <label><input type="radio" name="effort-default" checked={e.isDefault} onChange={() => set('efforts', form.efforts.map((x, j) => ({ ...x, isDefault: j === i })))} />{pt('defaultEffort')}</label>
            <button type="button" onClick={() => set('efforts', form.efforts.filter((_, j) => j !== i))}>{pt('removeRow')}</button>
          </div>
        ))}
        <button type="button" onClick={() => set('efforts', [...form.efforts, { id: '', name: '', isDefault: false }])}>{pt('addRow')}</button>
      </fieldset>
      <fieldset>
        <legend>{pt('headers')}</legend>
        {form.headers.map((h, i) => (
          <div key={i} className="provider-row">
            <input aria-label={pt('name')} value={h.name} onChange={(e) => set('headers', form.headers.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))} />
            <input aria-label="value" value={h.value} onChange={(e) => set('headers', form.headers.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))} />
            <button type="button" onClick={() => set('headers', form.headers.filter((_, j) => j !== i))}>{pt('removeRow')}</button>
          </div>
        ))}
        <button type="button" onClick={() => set('headers', [...form.headers, { name: '', value: '' }])}>{pt('addRow')}</button>
      </fieldset>
      <label><input type="checkbox" checked={form.baseUrlFullPath} onChange={(e) => set('baseUrlFullPath', e.target.checked)} />{pt('fullPath')}</label>
      <label><input type="checkbox" checked={form.supportsVision} onChange={(e) => set('supportsVision', e.target.checked)} />{pt('supportsVision')}</label>
      <label>
        {pt('appendPrompt')}
        <textarea value={form.appendPrompt} onChange={(e) => set('appendPrompt', e.target.value)} />
      </label>
      <label><input type="checkbox" checked={form.setAsDefault} onChange={(e) => set('setAsDefault', e.target.checked)} data-testid="provider-form-default" />{pt('makeDefault')}</label>
      <div className="provider-actions">
        <button type="submit" disabled={busy} data-testid="provider-form-save">{busy ? pt('saving') : pt('save')}</button>
        <button type="button" disabled={busy} data-testid="provider-form-test"
          onClick={() => void checkJob(async () => testNote(await api.testModel(checkArgs(form))))}>{pt('test')}</button>
        <button type="button" disabled={busy} onClick={() => setForm(null)}>{pt('cancel')}</button>
      </div>
      {check && <p className={check.kind === 'error' ? 'error' : 'muted'} data-testid="provider-form-check">{check.text}</p>}
    </form>
  );
}

interface PingAnswer {
  ok: boolean;
  class: string;
  message: string;
  status?: number;
}

/** Whether the app has a way to reach a model provider, and how it knows. */
function PingButton() {
  const [answer, setAnswer] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const ping = async () => {
    setBusy(true);
    try {
      const a = await invoke<PingAnswer>('provider_ping');
      setAnswer({ ok: a.ok, text: a.status ? `${a.message} (HTTP ${a.status})` : a.message });
    } catch (e) {
      setAnswer({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <button type="button" className="secondary" disabled={busy} data-testid="providers-ping" onClick={() => void ping()}>
        {pt('pingRoute')}
      </button>
      {answer && (
        <span className={answer.ok ? 'muted' : 'error'} data-testid="providers-ping-answer">
          {' '}
          {answer.text}
        </span>
      )}
    </>
  );
}
