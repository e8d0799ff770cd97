/** The host's models commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';

export function modelsAuxApplySaveVorrel(args?: InvokeArgs<'models_aux_apply_save_vorrel'>): Promise<InvokeResult<'models_aux_apply_save_vorrel'>> {
  return invoke('models_aux_apply_save_vorrel', args);
}

export function modelsAuxGet(args?: InvokeArgs<'models_aux_get'>): Promise<InvokeResult<'models_aux_get'>> {
  return invoke('models_aux_get', args);
}

export function modelsAuxHeadless(args: InvokeArgs<'models_aux_headless'>): Promise<InvokeResult<'models_aux_headless'>> {
  return invoke('models_aux_headless', args);
}

export function modelsAuxResetDefaults(args?: InvokeArgs<'models_aux_reset_defaults'>): Promise<InvokeResult<'models_aux_reset_defaults'>> {
  return invoke('models_aux_reset_defaults', args);
}

export function modelsAuxSet(args: InvokeArgs<'models_aux_set'>): Promise<InvokeResult<'models_aux_set'>> {
  return invoke('models_aux_set', args);
}

export function modelsAuxWebSearch(args: InvokeArgs<'models_aux_web_search'>): Promise<InvokeResult<'models_aux_web_search'>> {
  return invoke('models_aux_web_search', args);
}

export function modelsListAvailable(args?: InvokeArgs<'models_list_available'>): Promise<InvokeResult<'models_list_available'>> {
  return invoke('models_list_available', args);
}

export function officialAuxEnsureHome(args?: InvokeArgs<'official_aux_ensure_home'>): Promise<InvokeResult<'official_aux_ensure_home'>> {
  return invoke('official_aux_ensure_home', args);
}

export function officialAuxStatus(args?: InvokeArgs<'official_aux_status'>): Promise<InvokeResult<'official_aux_status'>> {
  return invoke('official_aux_status', args);
}
