/** The host's desktop commands. */
import { invoke, type InvokeArgs } from '../host';

export function openThemeEditorWindow<T = unknown>(args?: InvokeArgs<'open_theme_editor_window'>): Promise<T> {
  return invoke<T>('open_theme_editor_window', args);
}

export function osThemeCurrent<T = unknown>(args?: InvokeArgs<'os_theme_current'>): Promise<T> {
  return invoke<T>('os_theme_current', args);
}

export function petFocusSession<T = unknown>(args: InvokeArgs<'pet_focus_session'>): Promise<T> {
  return invoke<T>('pet_focus_session', args);
}

export function petGetFocus<T = unknown>(args?: InvokeArgs<'pet_get_focus'>): Promise<T> {
  return invoke<T>('pet_get_focus', args);
}

export function petGetTasks<T = unknown>(args?: InvokeArgs<'pet_get_tasks'>): Promise<T> {
  return invoke<T>('pet_get_tasks', args);
}

export function petIsVisible<T = unknown>(args?: InvokeArgs<'pet_is_visible'>): Promise<T> {
  return invoke<T>('pet_is_visible', args);
}

export function petNudge<T = unknown>(args: InvokeArgs<'pet_nudge'>): Promise<T> {
  return invoke<T>('pet_nudge', args);
}

export function petOverlayPolicy<T = unknown>(args?: InvokeArgs<'pet_overlay_policy'>): Promise<T> {
  return invoke<T>('pet_overlay_policy', args);
}

export function petPrefsGet<T = unknown>(args?: InvokeArgs<'pet_prefs_get'>): Promise<T> {
  return invoke<T>('pet_prefs_get', args);
}

export function petPushFocus<T = unknown>(args: InvokeArgs<'pet_push_focus'>): Promise<T> {
  return invoke<T>('pet_push_focus', args);
}

export function petPushTasks<T = unknown>(args: InvokeArgs<'pet_push_tasks'>): Promise<T> {
  return invoke<T>('pet_push_tasks', args);
}

export function petSetDragging<T = unknown>(args: InvokeArgs<'pet_set_dragging'>): Promise<T> {
  return invoke<T>('pet_set_dragging', args);
}

export function petSetHitChrome<T = unknown>(args: InvokeArgs<'pet_set_hit_chrome'>): Promise<T> {
  return invoke<T>('pet_set_hit_chrome', args);
}

export function petSetIgnoreCursor<T = unknown>(args: InvokeArgs<'pet_set_ignore_cursor'>): Promise<T> {
  return invoke<T>('pet_set_ignore_cursor', args);
}

export function petSetMenuOpen<T = unknown>(args: InvokeArgs<'pet_set_menu_open'>): Promise<T> {
  return invoke<T>('pet_set_menu_open', args);
}

export function petWebviewReady<T = unknown>(args?: InvokeArgs<'pet_webview_ready'>): Promise<T> {
  return invoke<T>('pet_webview_ready', args);
}

export function pluginWebviewSetWebviewZoom<T = unknown>(args: InvokeArgs<'plugin:webview|set_webview_zoom'>): Promise<T> {
  return invoke<T>('plugin:webview|set_webview_zoom', args);
}

export function pluginWindowSetAlwaysOnTop<T = unknown>(args: InvokeArgs<'plugin:window|set_always_on_top'>): Promise<T> {
  return invoke<T>('plugin:window|set_always_on_top', args);
}

export function trayRefresh<T = unknown>(args?: InvokeArgs<'tray_refresh'>): Promise<T> {
  return invoke<T>('tray_refresh', args);
}

export function traySetBusyCount<T = unknown>(args: InvokeArgs<'tray_set_busy_count'>): Promise<T> {
  return invoke<T>('tray_set_busy_count', args);
}

export function traySetWindowsOverlay<T = unknown>(args: InvokeArgs<'tray_set_windows_overlay'>): Promise<T> {
  return invoke<T>('tray_set_windows_overlay', args);
}

/** The commands of the pet's menu. */
export type PetMenuCommand = 'pet_open_settings' | 'pet_show_main' | 'pet_hide_main' | 'pet_hide';

export function petMenuAction(command: PetMenuCommand): Promise<unknown> {
  return invoke(command);
}

/** The commands of the pet's settings; each answers the pet's preferences. */
export type PetPrefsCommand = 'pet_prefs_set' | 'pet_hide' | 'pet_show';

export function petPrefsCommand<T = unknown>(command: PetPrefsCommand, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T, string>(command, args);
}

export function openSessionWindow<T = unknown>(args: InvokeArgs<'open_session_window'>): Promise<T> {
  return invoke<T>('open_session_window', args);
}

export function petToggle<T = unknown>(args?: InvokeArgs<'pet_toggle'>): Promise<T> {
  return invoke<T>('pet_toggle', args);
}

export function desktopNotifyAvailable<T = unknown>(args?: InvokeArgs<'desktop_notify_available'>): Promise<T> {
  return invoke<T>('desktop_notify_available', args);
}

export function focusMainWindow<T = unknown>(args?: InvokeArgs<'focus_main_window'>): Promise<T> {
  return invoke<T>('focus_main_window', args);
}
