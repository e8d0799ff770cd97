/** The host's desktop commands. */
import { invoke, type InvokeArgs } from '../host';

export function openThemeEditorWindow<T = unknown>(args?: InvokeArgs<'open_theme_editor_window'>): Promise<T> {
  return invoke<T>('open_theme_editor_window', args);
}
