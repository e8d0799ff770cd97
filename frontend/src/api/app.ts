/** The application itself: ending it, its store's health, the shell's own notifications. */
import { invoke } from '../host';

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
  return invoke<string | null>('store_take_quarantine');
}

/** A notification through the desktop shell's own notifier. */
export function notificationShellNotify(title: string, body: string, sessionId: string | null): Promise<unknown> {
  return invoke('plugin:notification|notify', { options: { title, body, silent: false, extra: { sessionId } } });
}
