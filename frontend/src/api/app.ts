/** The application itself: ending it, its store's health, the shell's own notifications. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';

/** Ends the application now, without asking about running turns. */
export function appForceQuit(): Promise<unknown> {
  return invoke('app_force_quit');
}

/** Keeps the host from ending by itself a few seconds after it asked the page. */
export function appCancelPendingQuit(): Promise<unknown> {
  return invoke('app_cancel_pending_quit');
}

/** The path a store file that did not parse was set aside to at start-up, once; null after. */
export function storeTakeQuarantine(): Promise<string | null> {
  return invoke('store_take_quarantine');
}

/** A notification through the desktop shell's own notifier. */
export function notificationShellNotify(title: string, body: string, sessionId: string | null): Promise<unknown> {
  return invoke('plugin:notification|notify', { options: { title, body, silent: false, extra: { sessionId } } });
}

export function agentsRecycleAll(args?: InvokeArgs<'agents_recycle_all'>): Promise<InvokeResult<'agents_recycle_all'>> {
  return invoke('agents_recycle_all', args);
}

export function isUpdaterPluginEnabled(args?: InvokeArgs<'is_updater_plugin_enabled'>): Promise<InvokeResult<'is_updater_plugin_enabled'>> {
  return invoke('is_updater_plugin_enabled', args);
}

export function prepareForAppUpdate(args?: InvokeArgs<'prepare_for_app_update'>): Promise<InvokeResult<'prepare_for_app_update'>> {
  return invoke('prepare_for_app_update', args);
}

export function resetAppData(args: InvokeArgs<'reset_app_data'>): Promise<InvokeResult<'reset_app_data'>> {
  return invoke('reset_app_data', args);
}

export function updaterStatus(args?: InvokeArgs<'updater_status'>): Promise<InvokeResult<'updater_status'>> {
  return invoke('updater_status', args);
}
