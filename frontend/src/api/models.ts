/** The host's models commands. */
import { invoke, type InvokeArgs } from '../host';

export function modelsAuxApplySaveVorrel<T = unknown>(args?: InvokeArgs<'models_aux_apply_save_vorrel'>): Promise<T> {
  return invoke<T>('models_aux_apply_save_vorrel', args);
}

export function modelsAuxGet<T = unknown>(args?: InvokeArgs<'models_aux_get'>): Promise<T> {
  return invoke<T>('models_aux_get', args);
}

export function modelsAuxHeadless<T = unknown>(args: InvokeArgs<'models_aux_headless'>): Promise<T> {
  return invoke<T>('models_aux_headless', args);
}

export function modelsAuxResetDefaults<T = unknown>(args?: InvokeArgs<'models_aux_reset_defaults'>): Promise<T> {
  return invoke<T>('models_aux_reset_defaults', args);
}

export function modelsAuxSet<T = unknown>(args: InvokeArgs<'models_aux_set'>): Promise<T> {
  return invoke<T>('models_aux_set', args);
}

export function modelsAuxWebSearch<T = unknown>(args: InvokeArgs<'models_aux_web_search'>): Promise<T> {
  return invoke<T>('models_aux_web_search', args);
}

export function modelsListAvailable<T = unknown>(args?: InvokeArgs<'models_list_available'>): Promise<T> {
  return invoke<T>('models_list_available', args);
}

export function officialAuxEnsureHome<T = unknown>(args?: InvokeArgs<'official_aux_ensure_home'>): Promise<T> {
  return invoke<T>('official_aux_ensure_home', args);
}

export function officialAuxStatus<T = unknown>(args?: InvokeArgs<'official_aux_status'>): Promise<T> {
  return invoke<T>('official_aux_status', args);
}
