import { errorText } from '../host/errors';
import { useCallback, useEffect, useState } from 'react';
import type { MessageKey } from '../i18n/en';
import { useFormats, useT } from '../i18n/react';
import {
  SLOT_KEYS, changedSlots, contextText, hostModelsApi, officialCredentialsText, optionsFor, selectedOption,
  type AuxOption, type AuxSlots, type ModelCatalog, type ModelsApi, type ModelsAuxView, type OfficialAuxStatus, type SlotKey,
} from './modelsAux';
import { ROW } from '../ui/agentOptions';
import { AuxTryRuns, OfficialToolsTester } from '../controls/AuxTools';

// each text under `modelsPage.<key>` in the catalogues
type StringKey =
  | 'auto'
  | 'title'
  | 'catalogTitle'
  | 'catalogEmpty'
  | 'catalogDefault'
  | 'catalogOrigin'
  | 'catalogOriginRemote'
  | 'layersTitle'
  | 'layersHint'
  | 'imageDescription'
  | 'webSearch'
  | 'sessionSummary'
  | 'promptSuggestion'
  | 'save'
  | 'saved'
  | 'nothingChanged'
  | 'reset'
  | 'resetDone'
  | 'saveVorrel'
  | 'saveVorrelDone'
  | 'saveVorrelNone'
  | 'readOnly'
  | 'configPath'
  | 'mainRoute'
  | 'sourceOfficial'
  | 'sourceCustom'
  | 'officialOption'
  | 'textOnlyNoVision'
  | 'officialIncomplete'
  | 'loading'
  | 'officialTitle'
  | 'officialHint'
  | 'officialHome'
  | 'officialPrepare'
  | 'officialPrepared';

type Note = { kind: 'ok' | 'error'; text: string };

/** The choice "save to every layer" names, as its option reads. */
function saveVorrelText(view: ModelsAuxView, optionText: (o: AuxOption) => string): string {
  const label = view.saveVorrelLabel ?? '';
  const option = view.options.find((o) => o.label === label);
  return option ? optionText(option) : label;
}

type Part = 'catalog' | 'view' | 'official';

/** What stands in a part's place until the host answers: the wait, or why the part could not be read. */
function NotYet({ part, failed, loading }: { part: Part; failed: Partial<Record<Part, string>>; loading: string }) {
  const error = failed[part];
  return error ? (
    <p className="error" role="alert" data-testid={`models-failed-${part}`}>
      {error}
    </p>
  ) : (
    <p className="muted">{loading}</p>
  );
}

/** Settings → Runtime → Tools: the model catalog and the four side-task model layers. */
export function ModelsSection({ api = hostModelsApi }: { api?: ModelsApi }) {
  const t = useT();
  const formats = useFormats();
  const s = (key: StringKey, values: Record<string, string> = {}) => t(`modelsPage.${key}` as MessageKey, values);
  // the host names the CLI's own choice and the official model in English; the page says them in the reader's words
  const optionText = (o: AuxOption) => (o.source === 'auto' ? s('auto') : o.source === 'official' ? s('officialOption', { model: o.id }) : o.label);
  const sourceText = (source: string) => (source === 'official' ? s('sourceOfficial') : source === 'custom' ? s('sourceCustom') : source);
  const [catalog, setCatalog] = useState<ModelCatalog | null>(null);
  const [view, setView] = useState<ModelsAuxView | null>(null);
  const [draft, setDraft] = useState<AuxSlots | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<Note | null>(null);
  const [official, setOfficial] = useState<OfficialAuxStatus | null>(null);
  // a part whose first read failed says why in its place, instead of loading for ever
  const [failed, setFailed] = useState<Partial<Record<Part, string>>>({});

  const apply = useCallback(async (job: () => Promise<ModelsAuxView>, done?: (v: ModelsAuxView) => string) => {
    setBusy(true);
    setNote(null);
    try {
      const next = await job();
      setView(next);
      setDraft({ ...next.slots });
      if (done) setNote({ kind: 'ok', text: done(next) });
    } catch (error) {
      setNote({ kind: 'error', text: errorText(error) });
    } finally {
      setBusy(false);
    }
  }, []);

  useEffect(() => {
    let live = true;
    const fail = (part: Part) => (e: unknown) => live && setFailed((f) => ({ ...f, [part]: errorText(e) }));
    api.catalog().then((c) => live && setCatalog(c), fail('catalog'));
    api.officialStatus().then((o) => live && setOfficial(o), fail('official'));
    api.get().then((v) => {
      if (!live) return;
      setView(v);
      setDraft({ ...v.slots });
    }, fail('view'));
    return () => {
      live = false;
    };
  }, [api]);

  const save = () => {
    if (!view || !draft) return;
    const changes = changedSlots(view.slots, draft);
    if (Object.keys(changes).length === 0) {
      setNote({ kind: 'ok', text: s('nothingChanged') });
      return;
    }
    void apply(() => api.set(changes), () => s('saved'));
  };

  const prepareOfficialHome = async () => {
    setBusy(true);
    setNote(null);
    try {
      const home = await api.ensureOfficialHome();
      setOfficial(await api.officialStatus());
      setNote({ kind: 'ok', text: s('officialPrepared', { path: home }) });
    } catch (error) {
      setNote({ kind: 'error', text: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="settings-section" data-testid="models-section">
      <h2>{s('title')}</h2>
      <h3>{s('catalogTitle')}</h3>
      {!catalog && <NotYet part="catalog" failed={failed} loading={s('loading')} />}
      {catalog && catalog.models.length === 0 && <p className="muted">{s('catalogEmpty')}</p>}
      {catalog && catalog.models.length > 0 && (
        <ul className="models-catalog" data-testid="models-catalog">
          {catalog.models.map((m) => (
            <li key={m.id} data-testid={`models-catalog-${m.id}`}>
              <strong>{m.label}</strong> <code>{m.id}</code>
              {m.contextWindow !== undefined && <span className="muted"> · {contextText(m.contextWindow)}</span>}
              {m.isDefault && <span className="badge"> {s('catalogDefault')}</span>}
            </li>
          ))}
        </ul>
      )}
      {catalog?.origin && <p className="muted">{s('catalogOrigin', { origin: catalog.origin === 'remote' ? s('catalogOriginRemote') : catalog.origin, fetchedAt: catalog.fetchedAt ? formats.dateTime(catalog.fetchedAt) : '' })}</p>}

      <h3>{s('layersTitle')}</h3>
      <p className="muted">{s('layersHint')}</p>
      {!view || !draft ? (
        <NotYet part="view" failed={failed} loading={s('loading')} />
      ) : (
        <>
          <p className="muted" data-testid="models-main-route">
            {s('mainRoute', { source: sourceText(view.activeSource), model: view.mainDefault ? ` · ${view.mainDefault}` : '' })}
          </p>
          {!view.writable && <p className="warning" data-testid="models-read-only">{s('readOnly', { path: view.configPath })}</p>}
          {view.writable && <p className="muted">{s('configPath', { path: view.configPath })}</p>}
          {view.healthCode === 'text_only_no_vision' && <p className="warning" data-testid="models-health">{s('textOnlyNoVision')}</p>}
          {view.healthCode === 'official_aux_incomplete' && <p className="warning" data-testid="models-health">{s('officialIncomplete')}</p>}
          {SLOT_KEYS.map((key: SlotKey) => (
            <label key={key} className={ROW}>
              <span>{s(key)}</span>
              <select
                data-testid={`models-slot-${key}`}
                disabled={!view.writable || busy}
                value={selectedOption(draft[key])}
                onChange={(e) => setDraft({ ...draft, [key]: e.target.value === 'auto' ? '' : e.target.value })}
              >
                {optionsFor(draft[key], view.options).map((o) => (
                  <option key={o.id} value={o.id} title={o.hint}>
                    {optionText(o)}
                  </option>
                ))}
              </select>
            </label>
          ))}
          <div className="actions">
            <button type="button" data-testid="models-save" disabled={!view.writable || busy} onClick={save}>{s('save')}</button>
            <button type="button" data-testid="models-reset" disabled={!view.writable || busy} onClick={() => void apply(() => api.reset(), () => s('resetDone'))}>
              {s('reset')}
            </button>
            <button
              type="button"
              data-testid="models-save-vorrel"
              disabled={!view.writable || busy || !view.saveVorrelTarget}
              title={view.saveVorrelTarget ? undefined : s('saveVorrelNone')}
              onClick={() => void apply(() => api.saveVorrel(), (v) => s('saveVorrelDone', { label: saveVorrelText(v, optionText) }))}
            >
              {s('saveVorrel', { label: saveVorrelText(view, optionText) })}
            </button>
          </div>
        </>
      )}
      <AuxTryRuns models={(view?.options ?? []).filter((o) => o.id !== 'auto').map((o) => ({ id: o.id, label: optionText(o) }))} />
      <h3>{s('officialTitle')}</h3>
      <p className="muted">{s('officialHint')}</p>
      {!official ? (
        <NotYet part="official" failed={failed} loading={s('loading')} />
      ) : (
        <div data-testid="models-official">
          <p className={official.available ? 'muted' : 'warning'} data-testid="models-official-status">
            {t(officialCredentialsText(official))}
          </p>
          <p className="muted">{s('officialHome', { path: official.home, model: official.model })}</p>
          <div className="actions">
            <button type="button" data-testid="models-official-prepare" disabled={busy} onClick={() => void prepareOfficialHome()}>
              {s('officialPrepare')}
            </button>
          </div>
          <OfficialToolsTester />
        </div>
      )}
      {note && <p className={note.kind === 'error' ? 'error' : 'muted'} role={note.kind === 'error' ? 'alert' : 'status'} data-testid="models-note">{note.text}</p>}
    </section>
  );
}
