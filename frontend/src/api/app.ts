/** The application itself: ending it, its store's health, the shell's own notifications. */
import { invoke, type InvokeArgs } from '../host';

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

export function agentsRecycleAll<T = unknown>(args?: InvokeArgs<'agents_recycle_all'>): Promise<T> {
  return invoke<T>('agents_recycle_all', args);
}

export function isUpdaterPluginEnabled<T = unknown>(args?: InvokeArgs<'is_updater_plugin_enabled'>): Promise<T> {
  return invoke<T>('is_updater_plugin_enabled', args);
}

export function prepareForAppUpdate<T = unknown>(args?: InvokeArgs<'prepare_for_app_update'>): Promise<T> {
  return invoke<T>('prepare_for_app_update', args);
}

export function resetAppData<T = unknown>(args: InvokeArgs<'reset_app_data'>): Promise<T> {
  return invoke<T>('reset_app_data', args);
}

export function updaterStatus<T = unknown>(args?: InvokeArgs<'updater_status'>): Promise<T> {
  return invoke<T>('updater_status', args);
}
