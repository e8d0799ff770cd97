/** The host's desktop commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';
import { runHostCall, type HostCall } from './call';

export function openThemeEditorWindow(args?: InvokeArgs<'open_theme_editor_window'>): Promise<InvokeResult<'open_theme_editor_window'>> {
  return invoke('open_theme_editor_window', args);
}

export function osThemeCurrent(args?: InvokeArgs<'os_theme_current'>): Promise<InvokeResult<'os_theme_current'>> {
  return invoke('os_theme_current', args);
}

export function petFocusSession(args: InvokeArgs<'pet_focus_session'>): Promise<InvokeResult<'pet_focus_session'>> {
  return invoke('pet_focus_session', args);
}

export function petGetFocus(args?: InvokeArgs<'pet_get_focus'>): Promise<InvokeResult<'pet_get_focus'>> {
  return invoke('pet_get_focus', args);
}

export function petGetTasks(args?: InvokeArgs<'pet_get_tasks'>): Promise<InvokeResult<'pet_get_tasks'>> {
  return invoke('pet_get_tasks', args);
}

export function petIsVisible(args?: InvokeArgs<'pet_is_visible'>): Promise<InvokeResult<'pet_is_visible'>> {
  return invoke('pet_is_visible', args);
}

export function petNudge(args: InvokeArgs<'pet_nudge'>): Promise<InvokeResult<'pet_nudge'>> {
  return invoke('pet_nudge', args);
}

export function petOverlayPolicy(args?: InvokeArgs<'pet_overlay_policy'>): Promise<InvokeResult<'pet_overlay_policy'>> {
  return invoke('pet_overlay_policy', args);
}

export function petPrefsGet(args?: InvokeArgs<'pet_prefs_get'>): Promise<InvokeResult<'pet_prefs_get'>> {
  return invoke('pet_prefs_get', args);
}

export function petPushFocus(args: InvokeArgs<'pet_push_focus'>): Promise<InvokeResult<'pet_push_focus'>> {
  return invoke('pet_push_focus', args);
}

export function petPushTasks(args: InvokeArgs<'pet_push_tasks'>): Promise<InvokeResult<'pet_push_tasks'>> {
  return invoke('pet_push_tasks', args);
}

export function petSetDragging(args: InvokeArgs<'pet_set_dragging'>): Promise<InvokeResult<'pet_set_dragging'>> {
  return invoke('pet_set_dragging', args);
}

export function petSetHitChrome(args: InvokeArgs<'pet_set_hit_chrome'>): Promise<InvokeResult<'pet_set_hit_chrome'>> {
  return invoke('pet_set_hit_chrome', args);
}

export function petSetIgnoreCursor(args: InvokeArgs<'pet_set_ignore_cursor'>): Promise<InvokeResult<'pet_set_ignore_cursor'>> {
  return invoke('pet_set_ignore_cursor', args);
}

export function petSetMenuOpen(args: InvokeArgs<'pet_set_menu_open'>): Promise<InvokeResult<'pet_set_menu_open'>> {
  return invoke('pet_set_menu_open', args);
}

export function petWebviewReady(args?: InvokeArgs<'pet_webview_ready'>): Promise<InvokeResult<'pet_webview_ready'>> {
  return invoke('pet_webview_ready', args);
}

export function pluginWebviewSetWebviewZoom(args: InvokeArgs<'plugin:webview|set_webview_zoom'>): Promise<unknown> {
  return invoke('plugin:webview|set_webview_zoom', args);
}

export function pluginWindowSetAlwaysOnTop(args: InvokeArgs<'plugin:window|set_always_on_top'>): Promise<unknown> {
  return invoke('plugin:window|set_always_on_top', args);
}

export function trayRefresh(args?: InvokeArgs<'tray_refresh'>): Promise<InvokeResult<'tray_refresh'>> {
  return invoke('tray_refresh', args);
}

export function traySetBusyCount(args: InvokeArgs<'tray_set_busy_count'>): Promise<InvokeResult<'tray_set_busy_count'>> {
  return invoke('tray_set_busy_count', args);
}

export function traySetWindowsOverlay(args: InvokeArgs<'tray_set_windows_overlay'>): Promise<InvokeResult<'tray_set_windows_overlay'>> {
  return invoke('tray_set_windows_overlay', args);
}

/** The commands of the pet's menu. */
export type PetMenuCommand = 'pet_open_settings' | 'pet_show_main' | 'pet_hide_main' | 'pet_hide';

export function petMenuAction(command: PetMenuCommand): Promise<unknown> {
  return invoke(command);
}

/** The commands of the pet's settings; each answers the pet's preferences. */
export type PetPrefsCommand = 'pet_prefs_set' | 'pet_hide' | 'pet_show';

export function petPrefsCommand<C extends PetPrefsCommand>(...call: HostCall<C>): Promise<InvokeResult<C>> {
  return runHostCall(call);
}

export function openSessionWindow(args: InvokeArgs<'open_session_window'>): Promise<InvokeResult<'open_session_window'>> {
  return invoke('open_session_window', args);
}

export function petToggle(args?: InvokeArgs<'pet_toggle'>): Promise<InvokeResult<'pet_toggle'>> {
  return invoke('pet_toggle', args);
}

export function desktopNotifyAvailable(args?: InvokeArgs<'desktop_notify_available'>): Promise<InvokeResult<'desktop_notify_available'>> {
  return invoke('desktop_notify_available', args);
}

export function focusMainWindow(args?: InvokeArgs<'focus_main_window'>): Promise<InvokeResult<'focus_main_window'>> {
  return invoke('focus_main_window', args);
}

/** As the window's own close button does: the app may keep it in the tray or ask first. */
export const closeThisWindow = () => invoke('plugin:window|close', {});
