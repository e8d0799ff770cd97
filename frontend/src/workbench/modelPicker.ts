/** The composer's model picker: the catalog the host answers, and what the picker offers from it. */
import type { ModelCatalog } from '../host/contract';
import type { MessageKey } from '../i18n/en';
import type { ProviderRecord, ProvidersView } from '../settings/providers';

export interface PickerEffort {
  id: string;
  value: string;
  label: string;
  description?: string | null;
  isDefault: boolean;
}

/** A row the picker offers: one of the host's catalogue, or one the page adds (the provider's, the stored id). */
export interface PickerModel {
  id: string;
  label: string;
  source?: string | null;
  isDefault: boolean;
  reasoningEfforts?: PickerEffort[];
  contextWindow?: number | null;
}

export type { ModelCatalog } from '../host/contract';

/** What the picker reads of the host's providers view (`providers_list`). */
export type ProviderRoute = Pick<ProvidersView, 'activeSource' | 'activeProviderId'> & {
  providers: (Pick<ProviderRecord, 'id' | 'name' | 'model'> & { efforts?: ProviderRecord['efforts'] })[];
};

/**
 * The custom provider every chat's agent runs on while its route is active (the agent is started
 * with the provider whatever model the chat keeps), as a picker entry; none on the official route.
 */
export function activeProviderModel(route: ProviderRoute | null): PickerModel | null {
  if (route?.activeSource !== 'custom' || !route.activeProviderId) return null;
  const provider = route.providers.find((p) => p.id === route.activeProviderId);
  const id = route.activeProviderId;
  const name = provider?.name.trim() || id;
  const model = provider?.model.trim() ?? '';
  return {
    id,
    label: model && model !== name ? `${name} · ${model}` : name,
    source: 'custom',
    isDefault: true,
    reasoningEfforts: (provider?.efforts ?? []).map((e) => ({ id: e.id, value: e.id, label: e.name || e.id, isDefault: e.isDefault })),
  };
}

/**
 * The models to offer: the active custom provider alone while its route is active; else the
 * catalog's, plus the current one when the catalog lacks it.
 */
export function pickerModels(catalog: Pick<ModelCatalog, 'models'> | { models: PickerModel[] } | null, current: string | null, provider: PickerModel | null = null): PickerModel[] {
  if (provider) return [provider];
  const models = catalog?.models ?? [];
  if (!current || models.some((m) => m.id === current)) return models;
  return [...models, { id: current, label: current, isDefault: false, reasoningEfforts: [] }];
}

/** The efforts of the chosen model, and the one in force (the stored one when the model has it, else its default). */
export function effortChoice(model: PickerModel | undefined, stored: string | null): { efforts: PickerEffort[]; value: string | null } {
  const efforts = model?.reasoningEfforts ?? [];
  if (efforts.length === 0) return { efforts, value: null };
  const known = efforts.find((e) => e.value === stored);
  return { efforts, value: known ? known.value : (efforts.find((e) => e.isDefault) ?? efforts[0]!).value };
}

const EFFORT_NAMES: Record<string, MessageKey> = {
  minimal: 'composer.effortName.minimal',
  low: 'composer.effortName.low',
  medium: 'composer.effortName.medium',
  high: 'composer.effortName.high',
  xhigh: 'composer.effortName.xhigh',
  max: 'composer.effortName.max',
};

/** An effort's name in the page's language, by its id; an effort the page does not know keeps the catalog's label. */
export function effortLabel(t: (key: MessageKey) => string, effort: Pick<PickerEffort, 'id' | 'value' | 'label'>): string {
  const key = EFFORT_NAMES[effort.id] ?? EFFORT_NAMES[effort.value];
  return key ? t(key) : effort.label || effort.value;
}
