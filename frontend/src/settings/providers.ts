import type { InvokeArgs } from '../host';
import type {
  ProviderBalanceResult,
  ProviderEffort,
  ProviderHeader,
  ProviderImportItem,
  ProviderImportOutcome,
  ProviderImportScan,
  ProviderModel,
  ProviderModelInfo,
  ProviderModelList,
  ProviderPingResult,
  ProviderRecord,
  ProvidersView,
  ProviderTestResult,
} from '../host/contract';

/** The host's picture of the custom providers (one answer of every provider command). */
export type { ProviderModelList, ProviderRecord, ProvidersView } from '../host/contract';
/** One provider of the other tool's database, as the preview classifies it. */
export type ImportScanItem = ProviderImportItem;
export type ImportScanResult = ProviderImportScan;
export type ImportOutcome = ProviderImportOutcome;

/** What the form edits: texts as typed, lists as rows. */
export interface ProviderForm {
  isNew: boolean;
  id: string;
  name: string;
  baseUrl: string;
  apiKey: string;
  apiBackend: ProviderRecord['apiBackend'];
  model: string;
  models: { id: string; name: string; contextWindow: string; supportsVision: boolean }[];
  efforts: ProviderEffort[];
  headers: ProviderHeader[];
  contextWindow: string;
  baseUrlFullPath: boolean;
  supportsVision: boolean;
  appendPrompt: string;
  setAsDefault: boolean;
}

export function emptyForm(): ProviderForm {
  return {
    isNew: true, id: '', name: '', baseUrl: '', apiKey: '', apiBackend: 'chat_completions', model: '',
    models: [], efforts: [], headers: [], contextWindow: '', baseUrlFullPath: false, supportsVision: false,
    appendPrompt: '', setAsDefault: false,
  };
}

export function formFromRecord(p: ProviderRecord): ProviderForm {
  return {
    isNew: false, id: p.id, name: p.name, baseUrl: p.baseUrl, apiKey: '', apiBackend: p.apiBackend, model: p.model,
    models: p.models.map((m) => ({ id: m.id, name: m.name, contextWindow: m.contextWindow ? String(m.contextWindow) : '', supportsVision: m.supportsVision === true })),
    efforts: p.efforts.map((e) => ({ ...e })),
    headers: p.extraHeaders.map((h) => ({ ...h })),
    contextWindow: p.contextWindow ? String(p.contextWindow) : '',
    baseUrlFullPath: p.baseUrlFullPath, supportsVision: p.supportsVision, appendPrompt: p.appendPrompt ?? '', setAsDefault: p.isDefault,
  };
}

function positive(text: string): number | undefined {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n > 0 && Number.isSafeInteger(n) ? n : undefined;
}

/** The `providers_upsert` arguments of a form: blank rows left out, an empty key kept back. */
export function upsertArgs(form: ProviderForm): InvokeArgs<'providers_upsert'> {
  const models = form.models
    .filter((m) => m.id.trim() !== '')
    .map((m) => {
      const entry: ProviderModel = { id: m.id.trim(), name: m.name.trim() || m.id.trim() };
      const cw = positive(m.contextWindow);
      if (cw !== undefined) entry.contextWindow = cw;
      if (m.supportsVision) entry.supportsVision = true;
      return entry;
    });
  const args: InvokeArgs<'providers_upsert'> = {
    id: form.id,
    model: form.model.trim() || models[0]?.id || form.id,
    baseUrl: form.baseUrl,
    name: form.name.trim() || null,
    apiBackend: form.apiBackend,
    setAsDefault: form.setAsDefault,
    createOnly: form.isNew,
    models: models.length ? models : null,
    efforts: form.efforts.filter((e) => e.id.trim() !== ''),
    extraHeaders: form.headers.filter((h) => h.name.trim() !== ''),
    contextWindow: positive(form.contextWindow) ?? null,
    baseUrlFullPath: form.baseUrlFullPath,
    supportsVision: form.supportsVision,
    appendPrompt: form.appendPrompt,
  };
  if (form.apiKey.trim() !== '') args.apiKey = form.apiKey;
  return args;
}

/** The model list of a listing, merged into the rows the form already has. */
export function mergeListedModels(rows: ProviderForm['models'], listed: ProviderModelInfo[]): ProviderForm['models'] {
  const known = new Set(rows.map((r) => r.id.trim()));
  const added = listed
    .filter((m) => !known.has(m.id))
    .map((m) => ({ id: m.id, name: m.id, contextWindow: m.contextWindow ? String(m.contextWindow) : '', supportsVision: m.supportsVision === true }));
  return [...rows.filter((r) => r.id.trim() !== ''), ...added];
}

export interface ProvidersApi {
  list(): Promise<ProvidersView>;
  upsert(args: InvokeArgs<'providers_upsert'>): Promise<ProvidersView>;
  activate(source: 'official' | 'custom', providerId?: string): Promise<ProvidersView>;
  setDefault(modelId: string): Promise<ProvidersView>;
  remove(id: string): Promise<ProvidersView>;
  testModel(args: InvokeArgs<'providers_test_model'>): Promise<ProviderTestResult>;
  listModels(args: InvokeArgs<'providers_list_models'>): Promise<ProviderModelList>;
  ping(args: InvokeArgs<'providers_ping'>): Promise<ProviderPingResult>;
  balance(args: InvokeArgs<'providers_balance'>): Promise<ProviderBalanceResult>;
  importScan(): Promise<ImportScanResult>;
  importRun(body: ImportRequest): Promise<ImportOutcome>;
}

export type ImportConflict = 'overwrite' | 'rename' | 'skip';
export interface ImportRequest { sourceIds: string[]; onConflict: ImportConflict; activateId: string | null }
/** Entries the import can take: the others would only come back as failures. */
export function canImport(item: ImportScanItem): boolean {
  return item.status === 'importable' || item.status === 'exists';
}

/** What is ticked when the preview opens: the ready entries, never one that would overwrite. */
export function defaultPicks(items: ImportScanItem[]): Set<string> {
  return new Set(items.filter((i) => i.status === 'importable').map((i) => i.sourceId));
}

/** The import request of the ticked entries, in the preview's order. */
export function importRequest(items: ImportScanItem[], picks: Set<string>, onConflict: ImportConflict, activateId: string): ImportRequest {
  const sourceIds = items.filter((i) => canImport(i) && picks.has(i.sourceId)).map((i) => i.sourceId);
  return { sourceIds, onConflict, activateId: activateId.trim() === '' ? null : activateId };
}

/** One line for a balance answer: the totals per currency, or why there is none. */
type BalanceWord = 'providers.balanceNone' | 'providers.balanceAvailable' | 'providers.balanceUnavailable';
const BALANCE_ENGLISH: Record<BalanceWord, string> = {
  'providers.balanceNone': 'no balance',
  'providers.balanceAvailable': 'available',
  'providers.balanceUnavailable': 'unavailable',
};

/** A balance answer as one line: the totals, the provider's error, or whether a balance exists, in the page's words. */
export function balanceText(r: ProviderBalanceResult, t: (key: BalanceWord) => string = (key) => BALANCE_ENGLISH[key]): string {
  if (!r.ok) return r.error ?? r.errorKind ?? t('providers.balanceNone');
  const totals = (r.balances ?? []).map((b) => `${b.totalBalance} ${b.currency}`.trim());
  return totals.length ? totals.join(' · ') : t(r.isAvailable ? 'providers.balanceAvailable' : 'providers.balanceUnavailable');
}

/** The form's endpoint as the checks take it: a stored provider is named by id, so that its stored key applies. */
export function checkArgs(form: ProviderForm): InvokeArgs<'providers_test_model'> {
  return {
    model: form.model.trim() || form.models[0]?.id || '',
    baseUrl: form.baseUrl,
    apiKey: form.apiKey.trim() === '' ? null : form.apiKey,
    providerId: form.isNew ? null : form.id,
    apiBackend: form.apiBackend,
    baseUrlFullPath: form.baseUrlFullPath,
  };
}
