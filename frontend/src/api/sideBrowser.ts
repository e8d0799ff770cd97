/** The host's sideBrowser commands. */
import { invoke, windowLabel, type InvokeArgs, type InvokeResult } from '../host';

export function sideBrowserEval(args: InvokeArgs<'side_browser_eval'>): Promise<InvokeResult<'side_browser_eval'>> {
  return invoke('side_browser_eval', args);
}

export function sideBrowserInstallDownloadHook(args: InvokeArgs<'side_browser_install_download_hook'>): Promise<InvokeResult<'side_browser_install_download_hook'>> {
  return invoke('side_browser_install_download_hook', args);
}

export function sideBrowserList(args?: InvokeArgs<'side_browser_list'>): Promise<InvokeResult<'side_browser_list'>> {
  return invoke('side_browser_list', args);
}

export function sideBrowserSnapshot(args: InvokeArgs<'side_browser_snapshot'>): Promise<InvokeResult<'side_browser_snapshot'>> {
  return invoke('side_browser_snapshot', args);
}

export function sideBrowserUrl(args: InvokeArgs<'side_browser_url'>): Promise<InvokeResult<'side_browser_url'>> {
  return invoke('side_browser_url', args);
}

export const createSideBrowser = (label: string, url: string, box: { x: number; y: number; width: number; height: number }) =>
  invoke('side_browser_create', { label, url, windowLabel: windowLabel() ?? 'main', ...box });

export const navigateSideBrowser = (label: string, url: string) => invoke('side_browser_navigate', { label, url });

export const reloadSideBrowser = (label: string) => invoke('side_browser_reload', { label });

export const closeSideBrowser = (label: string) => invoke('side_browser_close', { label });
