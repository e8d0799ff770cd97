import { useConfirm } from '../ui/Confirm';
import { useCallback, useEffect, useState } from 'react';
import type { InvokeArgs } from '../host';
import { errorText } from '../host/errors';
import { balanceText, checkArgs, emptyForm, formFromRecord, mergeListedModels, upsertArgs, type ProviderForm, type ProviderModelList, type ProvidersApi, type ProvidersView } from './providers';
import { hostProvidersApi } from '../api/providers';
import { ProvidersImport } from './ProvidersImport';
import { providerPing } from '../api/providers';
import { checkFailureText, listModelsFailure, pingAnswerText, saveFailureText } from './providersWords';
import { useT } from '../i18n/react';

const DIALECTS = ['chat_completions', 'responses', 'messages'] as const;
type Dialect = (typeof DIALECTS)[number];

type Note = { kind: 'ok' | 'error'; text: string };
/** A note of the pane; a refused save is said beside the form's buttons, where the reader is. */
type PaneNote = Note & { inForm?: boolean };

/** A check's note wraps anywhere: a reason may hold a long word (an echoed key, a URL) that must not widen the page. */
const NOTE_STYLE = { overflowWrap: 'anywhere' } as const;

type Translate = ReturnType<typeof useT>;

function testNote(t: Translate, r: { ok: boolean; status: number | null; latencyMs: number; errorKind?: string | null; error: string | null }): Note {
  if (r.ok && r.errorKind === undefined) return { kind: 'ok', text: t('providers.pingOk', { status: r.status ?? t('providers.noStatus'), ms: r.latencyMs }) };
  if (r.ok) return { kind: 'ok', text: t('providers.testOk', { status: r.status ?? '', ms: r.latencyMs }) };
  if (r.errorKind === undefined) return { kind: 'error', text: t('providers.pingFailed', { error: r.error ?? '', ms: r.latencyMs }) };
  return { kind: 'error', text: checkFailureText(t, { errorKind: r.errorKind, status: r.status, error: r.error ?? '', latencyMs: r.latencyMs }) };
}

/**
 * The models an endpoint offers, or why it gave none, worded as the connection test words its
 * failures; a failure that is not the endpoint's (a missing key, a bad URL) reads as the host says it.
 */
async function listModels(t: Translate, api: ProvidersApi, args: InvokeArgs<'providers_list_models'>): Promise<{ list: ProviderModelList | null; note: Note }> {
  try {
    const list = await api.listModels(args);
    return { list, note: { kind: 'ok', text: t('providers.modelsFound', { count: list.models.length, endpoint: list.endpoint }) } };
  } catch (error) {
    const failure = listModelsFailure(errorText(error));
    return { list: null, note: { kind: 'error', text: failure ? checkFailureText(t, failure) : errorText(error) } };
  }
}

/** Settings → Account → Providers: the custom providers, their form, their checks and the route. */
export function ProvidersSection({ api = hostProvidersApi }: { api?: ProvidersApi }) {
  const t = useT();
  const [view, setView] = useState<ProvidersView | null>(null);
  const [form, setForm] = useState<ProviderForm | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<PaneNote | null>(null);
  const [rowNotes, setRowNotes] = useState<Record<string, Note>>({});
  const [confirmElement, ask] = useConfirm();

  const run = useCallback(async (job: () => Promise<ProvidersView | void>, inForm = false) => {
    setBusy(true);
    setNote(null);
    try {
      const next = await job();
      if (next) {
        setView(next);
        if (next.switchedToIndependent) setNote({ kind: 'ok', text: t('providers.switchedToIndependent') });
      }
      return true;
    } catch (error) {
      setNote({ kind: 'error', text: saveFailureText(t, errorText(error)), inForm });
      return false;
    } finally {
      setBusy(false);
    }
  }, [t]);

  useEffect(() => {
    void run(() => api.list());
  }, [api, run]);

  const rowCheck = async (id: string, job: () => Promise<Note>) => {
    setRowNotes((n) => ({ ...n, [id]: { kind: 'ok', text: '…' } }));
    try {
      const result = await job();
      setRowNotes((n) => ({ ...n, [id]: result }));
    } catch (error) {
      setRowNotes((n) => ({ ...n, [id]: { kind: 'error', text: errorText(error) } }));
    }
  };

  const save = async () => {
    if (!form) return;
    if (await run(() => api.upsert(upsertArgs(form)), true)) setForm(null);
  };

  if (!view) {
    return (
      <section className="providers-section" data-testid="providers-section">
        <h2>{t('providers.title')}</h2>
        {note ? <p className="error" role="alert">{note.text}</p> : <p className="muted">{t('providers.loading')}</p>}
      </section>
    );
  }

  return (
    <section className="providers-section" data-testid="providers-section">
      {confirmElement}
      <h2>{t('providers.title')}</h2>
      <p className="muted">{t('providers.intro')}</p>
      <p data-testid="providers-route">
        {view.activeSource === 'custom' ? t('providers.customActive', { id: view.activeProviderId ?? '' }) : t('providers.officialActive')}{' '}
        {view.activeSource === 'custom' && (
          <button type="button" disabled={busy} onClick={() => void run(() => api.activate('official'))} data-testid="providers-use-official">
            {t('providers.useOfficial')}
          </button>
        )}{' '}
        <PingButton />
      </p>
      {note && !note.inForm && <p className={note.kind === 'error' ? 'error' : 'muted'} role={note.kind === 'error' ? 'alert' : 'status'} data-testid="providers-note">{note.text}</p>}
      {view.providers.length === 0 && <p className="muted">{t('providers.empty')}</p>}
      <ul className="providers-list">
        {view.providers.map((p) => {
          const active = view.activeSource === 'custom' && view.activeProviderId === p.id;
          const rowNote = rowNotes[p.id];
          return (
            <li key={p.id} data-testid={`provider-${p.id}`}>
              <strong>{p.name}</strong> <code>{p.id}</code> {active && <span className="badge">{t('providers.active')}</span>}
              {p.isDefault && <span className="badge">{t('providers.isDefault')}</span>}
              <div className="muted">{p.baseUrl} · {p.model} · {DIALECTS.includes(p.apiBackend as Dialect) ? t(`providers.dialect.${p.apiBackend as Dialect}`) : p.apiBackend}</div>
              <div className="provider-actions">
                <button type="button" disabled={busy} onClick={() => setForm(formFromRecord(p))}>{t('providers.edit')}</button>
                <button type="button" disabled={busy} data-testid={`provider-test-${p.id}`}
                  onClick={() => void rowCheck(p.id, async () => testNote(t, await api.testModel({ model: p.model, providerId: p.id })))}>{t('providers.test')}</button>
                <button type="button" disabled={busy}
                  onClick={() => void rowCheck(p.id, async () => testNote(t, await api.ping({ providerId: p.id })))}>{t('providers.ping')}</button>
                <button type="button" disabled={busy}
                  onClick={() => void rowCheck(p.id, async () => {
                    const r = await api.balance({ providerId: p.id });
                    return { kind: r.ok ? 'ok' : 'error', text: balanceText(r, t) };
                  })}>{t('providers.balance')}</button>
                <button type="button" disabled={busy} data-testid={`provider-list-models-${p.id}`}
                  onClick={() => void rowCheck(p.id, async () => (await listModels(t, api, { baseUrl: p.baseUrl, providerId: p.id })).note)}>
                  {t('providers.listModels')}
                </button>
                {!active && (
                  <button type="button" disabled={busy} data-testid={`provider-activate-${p.id}`}
                    onClick={() => void run(() => api.activate('custom', p.id))}>{t('providers.activate')}</button>
                )}
                {!p.isDefault && (
                  <button type="button" disabled={busy} onClick={() => void run(() => api.setDefault(p.id))}>{t('providers.setDefault')}</button>
                )}
                <button type="button" disabled={busy} data-testid={`provider-remove-${p.id}`}
                  onClick={() =>
                    void ask({ body: t('providers.removeConfirm', { id: p.id }), button: t('providers.remove') }).then((ok) => {
                      if (ok) void run(() => api.remove(p.id));
                    })
                  }>{t('providers.remove')}</button>
              </div>
              {rowNote && <p className={rowNote.kind === 'error' ? 'error' : 'muted'} style={NOTE_STYLE} data-testid={`provider-note-${p.id}`}>{rowNote.text}</p>}
            </li>
          );
        })}
      </ul>
      {!form && (
        <button type="button" disabled={busy} onClick={() => setForm(emptyForm())} data-testid="providers-add">{t('providers.add')}</button>
      )}
      {form && <ProviderFormView form={form} setForm={setForm} busy={busy} api={api} onSave={() => void save()} refused={note?.inForm ? note.text : null} />}
      <ProvidersImport api={api} disabled={busy} onView={setView} />
    </section>
  );
}

function ProviderFormView({ form, setForm, busy, api, onSave, refused }: {
  form: ProviderForm;
  setForm: (f: ProviderForm | null) => void;
  busy: boolean;
  api: ProvidersApi;
  onSave: () => void;
  refused: string | null;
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
      setCheck({ kind: 'error', text: errorText(error) });
    }
  };
  return (
    <form className="provider-form" data-testid="provider-form" onSubmit={(e) => { e.preventDefault(); onSave(); }}>
      {text('id', t('providers.id'), { readOnly: !form.isNew, required: true })}
      {text('name', t('providers.name'))}
      {text('baseUrl', t('providers.baseUrl'), { required: true, placeholder: 'https://api.example.com/v1' })}
      {text('apiKey', t('providers.apiKey'), { type: 'password', autoComplete: 'off', placeholder: form.isNew ? '' : t('providers.apiKeyKeep') })}
      <label>
        {t('providers.apiBackend')}
        <select value={form.apiBackend} onChange={(e) => set('apiBackend', e.target.value as ProviderForm['apiBackend'])}>
          {DIALECTS.map((d) => (
            <option key={d} value={d}>
              {t(`providers.dialect.${d}`)}
            </option>
          ))}
        </select>
      </label>
      {text('model', t('providers.model'))}
      {text('contextWindow', t('providers.contextWindow'), { inputMode: 'numeric' })}
      <fieldset>
        <legend>{t('providers.models')}</legend>
        {form.models.map((m, i) => (
          <div key={i} className="provider-row">
            <input aria-label={t('providers.id')} value={m.id} onChange={(e) => set('models', form.models.map((x, j) => (j === i ? { ...x, id: e.target.value } : x)))} />
            <input aria-label={t('providers.name')} value={m.name} onChange={(e) => set('models', form.models.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))} />
            <input aria-label={t('providers.contextWindow')} value={m.contextWindow} inputMode="numeric" onChange={(e) => set('models', form.models.map((x, j) => (j === i ? { ...x, contextWindow: e.target.value } : x)))} />
            <label><input type="checkbox" checked={m.supportsVision} onChange={(e) => set('models', form.models.map((x, j) => (j === i ? { ...x, supportsVision: e.target.checked } : x)))} />{t('providers.vision')}</label>
            <button type="button" onClick={() => set('models', form.models.filter((_, j) => j !== i))}>{t('providers.remove')}</button>
          </div>
        ))}
        <button type="button" onClick={() => set('models', [...form.models, { id: '', name: '', contextWindow: '', supportsVision: false }])}>{t('providers.addRow')}</button>
        <button type="button" disabled={busy} data-testid="provider-form-list-models" onClick={() => void checkJob(async () => {
          const { list, note } = await listModels(t, api, { baseUrl: form.baseUrl, apiKey: form.apiKey.trim() || null, providerId: form.isNew ? null : form.id });
          if (list) set('models', mergeListedModels(form.models, list.models));
          return note;
        })}>{t('providers.listModels')}</button>
      </fieldset>
      <fieldset>
        <legend>{t('providers.efforts')}</legend>
        {form.efforts.map((e, i) => (
          <div key={i} className="provider-row">
            <input aria-label={t('providers.id')} value={e.id} onChange={(ev) => set('efforts', form.efforts.map((x, j) => (j === i ? { ...x, id: ev.target.value } : x)))} />
            <input aria-label={t('providers.name')} value={e.name} onChange={(ev) => set('efforts', form.efforts.map((x, j) => (j === i ? { ...x, name: ev.target.value } : x)))} />
            <label><input type="radio" name="effort-default" checked={e.isDefault} onChange={() => set('efforts', form.efforts.map((x, j) => ({ ...x, isDefault: j === i })))} />{t('providers.defaultEffort')}</label>
            <button type="button" onClick={() => set('efforts', form.efforts.filter((_, j) => j !== i))}>{t('providers.remove')}</button>
          </div>
        ))}
        <button type="button" onClick={() => set('efforts', [...form.efforts, { id: '', name: '', isDefault: false }])}>{t('providers.addRow')}</button>
      </fieldset>
      <fieldset>
        <legend>{t('providers.headers')}</legend>
        {form.headers.map((h, i) => (
          <div key={i} className="provider-row">
            <input aria-label={t('providers.name')} value={h.name} onChange={(e) => set('headers', form.headers.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))} />
            <input aria-label={t('providers.headerValue')} value={h.value} onChange={(e) => set('headers', form.headers.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))} />
            <button type="button" onClick={() => set('headers', form.headers.filter((_, j) => j !== i))}>{t('providers.remove')}</button>
          </div>
        ))}
        <button type="button" onClick={() => set('headers', [...form.headers, { name: '', value: '' }])}>{t('providers.addRow')}</button>
      </fieldset>
      <label><input type="checkbox" checked={form.baseUrlFullPath} onChange={(e) => set('baseUrlFullPath', e.target.checked)} />{t('providers.fullPath')}</label>
      <label><input type="checkbox" checked={form.supportsVision} onChange={(e) => set('supportsVision', e.target.checked)} />{t('providers.supportsVision')}</label>
      <label>
        {t('providers.appendPrompt')}
        <textarea value={form.appendPrompt} onChange={(e) => set('appendPrompt', e.target.value)} />
      </label>
      <label><input type="checkbox" checked={form.setAsDefault} onChange={(e) => set('setAsDefault', e.target.checked)} data-testid="provider-form-default" />{t('providers.makeDefault')}</label>
      <div className="provider-actions">
        <button type="submit" disabled={busy} data-testid="provider-form-save">{busy ? t('providers.saving') : t('providers.save')}</button>
        <button type="button" disabled={busy} data-testid="provider-form-test"
          onClick={() => void checkJob(async () => testNote(t, await api.testModel(checkArgs(form))))}>{t('providers.test')}</button>
        <button type="button" disabled={busy} onClick={() => setForm(null)}>{t('common.cancel')}</button>
      </div>
      {refused && <p className="error" role="alert" style={NOTE_STYLE} data-testid="provider-form-refused">{refused}</p>}
      {check && <p className={check.kind === 'error' ? 'error' : 'muted'} style={NOTE_STYLE} data-testid="provider-form-check">{check.text}</p>}
    </form>
  );
}


/** Whether the app has a way to reach a model provider, and how it knows. */
function PingButton() {
  const t = useT();
  const [answer, setAnswer] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const ping = async () => {
    setBusy(true);
    try {
      const a = await providerPing();
      setAnswer({ ok: a.ok, text: pingAnswerText(t, a) });
    } catch (e) {
      setAnswer({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <button type="button" className="secondary" disabled={busy} data-testid="providers-ping" onClick={() => void ping()}>
        {t('providers.pingRoute')}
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
