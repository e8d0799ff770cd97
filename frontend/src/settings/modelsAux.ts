import type { ModelCatalog, ModelsAuxOption, ModelsAuxSlots, ModelsAuxView, OfficialAuxStatus } from '../host/contract';
import { modelsAuxApplySaveVorrel, modelsListAvailable, modelsAuxGet, modelsAuxResetDefaults, modelsAuxSet, officialAuxEnsureHome, officialAuxStatus } from '../api/models';

/** The four side-task model slots, in the order the panel shows them. */
export const SLOT_KEYS = ['imageDescription', 'webSearch', 'sessionSummary', 'promptSuggestion'] as const;
export type SlotKey = (typeof SLOT_KEYS)[number];
export type AuxSlots = ModelsAuxSlots;

export type AuxOption = ModelsAuxOption;

export type { CatalogModel, ModelCatalog, ModelsAuxView, OfficialAuxStatus } from '../host/contract';

export type ModelsApi = {
  catalog: () => Promise<ModelCatalog>;
  get: () => Promise<ModelsAuxView>;
  set: (slots: Partial<AuxSlots>) => Promise<ModelsAuxView>;
  reset: () => Promise<ModelsAuxView>;
  saveVorrel: () => Promise<ModelsAuxView>;
  officialStatus: () => Promise<OfficialAuxStatus>;
  ensureOfficialHome: () => Promise<string>;
};

export const hostModelsApi: ModelsApi = {
  catalog: () => modelsListAvailable(),
  get: () => modelsAuxGet(),
  set: (slots) => modelsAuxSet(slots),
  reset: () => modelsAuxResetDefaults(),
  saveVorrel: () => modelsAuxApplySaveVorrel(),
  officialStatus: () => officialAuxStatus(),
  ensureOfficialHome: () => officialAuxEnsureHome(),
};

/** The credentials line of the official auxiliary agent's status. */
export function officialCredentialsText(status: OfficialAuxStatus): 'modelsPage.credBoth' | 'modelsPage.credKey' | 'modelsPage.credCli' | 'modelsPage.credNone' {
  if (status.hasCliAuth && status.hasApiKey) return 'modelsPage.credBoth';
  if (status.hasApiKey) return 'modelsPage.credKey';
  if (status.hasCliAuth) return 'modelsPage.credCli';
  return 'modelsPage.credNone';
}

/** Only the slots the user changed are sent, so that the others stay byte for byte as stored. */
export function changedSlots(stored: AuxSlots, draft: AuxSlots): Partial<AuxSlots> {
  const out: Partial<AuxSlots> = {};
  for (const key of SLOT_KEYS) {
    if (draft[key].trim() !== stored[key].trim()) out[key] = draft[key];
  }
  return out;
}

/** The choice a stored value selects: unset values select "auto"; unknown ids stay listed. */
export function selectedOption(value: string): string {
  const v = value.trim();
  if (v === '' || ['default', 'auto', 'main'].includes(v.toLowerCase())) return 'auto';
  return v;
}

export function optionsFor(value: string, options: AuxOption[]): AuxOption[] {
  const id = selectedOption(value);
  if (options.some((o) => o.id === id)) return options;
  return [...options, { id, label: id, source: 'custom', hint: '' }];
}

export function contextText(tokens: number | undefined): string {
  if (tokens === undefined) return '';
  if (tokens >= 1_000_000) return `${+(tokens / 1_000_000).toFixed(1)}M`;
  if (tokens >= 1000) return `${Math.round(tokens / 1000)}k`;
  return String(tokens);
}
