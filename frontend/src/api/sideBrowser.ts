/** The host's sideBrowser commands. */
import { invoke, type InvokeArgs } from '../host';

export function sideBrowserEval<T = unknown>(args: InvokeArgs<'side_browser_eval'>): Promise<T> {
  return invoke<T>('side_browser_eval', args);
}

export function sideBrowserInstallDownloadHook<T = unknown>(args: InvokeArgs<'side_browser_install_download_hook'>): Promise<T> {
  return invoke<T>('side_browser_install_download_hook', args);
}

export function sideBrowserList<T = unknown>(args?: InvokeArgs<'side_browser_list'>): Promise<T> {
  return invoke<T>('side_browser_list', args);
}

export function sideBrowserSnapshot<T = unknown>(args: InvokeArgs<'side_browser_snapshot'>): Promise<T> {
  return invoke<T>('side_browser_snapshot', args);
}

export function sideBrowserUrl<T = unknown>(args: InvokeArgs<'side_browser_url'>): Promise<T> {
  return invoke<T>('side_browser_url', args);
}
