import { useEffect, useState } from 'react';
import { sessionSetModel } from '../api/session';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { hostServes, listen } from '../host';
import { useWatchOnly } from '../mirror/watchOnly';
import { hostProvidersApi } from '../api/providers';
import { modelsListAvailable } from '../api/models';
import { activeProviderModel, effortChoice, effortLabel, pickerModels, type ModelCatalog, type ProviderRoute } from './modelPicker';
import { composerPrefsResolve, composerPrefsSetEffort } from '../api/session';

export interface ModelPickerProps {
  projectId: string | null;
  sessionId: string | null;
  /** Changes whenever the chat's model may have changed elsewhere (a /model command). */
  revision: number;
  onModel(model: string | null): void;
  onNotice(text: string): void;
}

/** The model (and effort, where the model has efforts) of the chat, shown and changed in the composer. */
export function ModelPicker({ projectId, sessionId, revision, onModel, onNotice }: ModelPickerProps) {
  const t = useT();
  const [catalog, setCatalog] = useState<ModelCatalog | null>(null);
  const [model, setModel] = useState<string | null>(null);
  const [effort, setEffort] = useState<string | null>(null);
  const watchOnly = useWatchOnly();

  // the agent caches the models of its account when it starts: read again for every chat, after
  // a model change and when the user opens the picker
  const [catalogRevision, setCatalogRevision] = useState(0);
  const [route, setRoute] = useState<ProviderRoute | null>(null);
  useEffect(() => {
    let alive = true;
    modelsListAvailable().then(
      (c) => alive && setCatalog(c),
      () => alive && setCatalog((c) => c ?? { models: [], defaultModelId: '', origin: null, fetchedAt: null }),
    );
    // the mirror serves no providers: a link of it shows the catalogue's models
    if (hostServes('providers_list'))
      hostProvidersApi.list().then(
        (r) => alive && setRoute(r),
        () => undefined,
      );
    return () => {
      alive = false;
    };
  }, [sessionId, revision, catalogRevision]);
  // a provider activated, made default or removed in the settings changes what the agents run on
  useEffect(
    () =>
      listen('session://agents_recycled', (p) => {
        if (p?.reason === 'provider_route') setCatalogRevision((n) => n + 1);
      }),
    [],
  );

  useEffect(() => {
    let alive = true;
    composerPrefsResolve(projectId, sessionId).then(
      (prefs) => {
        if (!alive) return;
        setModel(prefs.modelId || null);
        setEffort(prefs.effort || null);
        onModel(prefs.modelId || null);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [projectId, sessionId, revision, onModel]);

  const provider = activeProviderModel(route);
  const models = pickerModels(catalog, model, provider);
  // a link that may only watch changes nothing of the chat
  if (models.length === 0 || watchOnly) return null;
  const shown = provider ? provider.id : model;
  const chosen = models.find((m) => m.id === shown);
  const efforts = effortChoice(chosen, effort);
  // a link of the mirror shows the chat's model and effort; they are changed on the computer
  const canPickModel = hostServes('session_set_model');
  const canPickEffort = hostServes('composer_prefs_set');

  const pickModel = (id: string) => {
    setModel(id);
    onModel(id);
    sessionSetModel({ modelId: id, projectId, sessionId }).then(
      () => onNotice(t('slash.modelSet', { model: models.find((m) => m.id === id)?.label || id })),
      (e: unknown) => onNotice(errorText(e)),
    );
  };
  const pickEffort = (value: string) => {
    setEffort(value);
    composerPrefsSetEffort(projectId, sessionId, value).then(
      () => onNotice(t('composer.effortSet', { effort: effortLabel(t, efforts.efforts.find((e) => e.value === value) ?? { id: value, value, label: value }) })),
      (e: unknown) => onNotice(errorText(e)),
    );
  };

  return (
    <div className="model-picker" data-testid="model-picker">
      <select
        className="form-field"
        aria-label={t('composer.model')}
        data-testid="model-select"
        value={shown ?? ''}
        // the provider's route is changed in Settings › Account › Providers, not per chat
        disabled={provider !== null || !canPickModel}
        title={provider ? t('providers.customActive', { id: provider.id }) : undefined}
        onFocus={() => setCatalogRevision((n) => n + 1)}
        onChange={(e) => pickModel(e.target.value)}
      >
        {shown === null && <option value="">{t('composer.modelDefault')}</option>}
        {models.map((m) => (
          <option key={m.id} value={m.id}>
            {m.label || m.id}
          </option>
        ))}
      </select>
      {efforts.value !== null && (
        <select
          className="form-field"
          aria-label={t('composer.effort')}
          data-testid="effort-select"
          value={efforts.value}
          disabled={!canPickEffort}
          onChange={(e) => pickEffort(e.target.value)}
        >
          {efforts.efforts.map((e) => (
            <option key={e.id} value={e.value}>
              {effortLabel(t, e)}
            </option>
          ))}
        </select>
      )}
    </div>
  );
}
