/** The host's hooks commands. */
import { invoke, type InvokeArgs } from '../host';

export function hooksEnsureDir<T = unknown>(args: InvokeArgs<'hooks_ensure_dir'>): Promise<T> {
  return invoke<T>('hooks_ensure_dir', args);
}

export function hooksOpenDir<T = unknown>(args: InvokeArgs<'hooks_open_dir'>): Promise<T> {
  return invoke<T>('hooks_open_dir', args);
}

export function hooksReveal<T = unknown>(args: InvokeArgs<'hooks_reveal'>): Promise<T> {
  return invoke<T>('hooks_reveal', args);
}

export function hooksTryRun<T = unknown>(args: InvokeArgs<'hooks_try_run'>): Promise<T> {
  return invoke<T>('hooks_try_run', args);
}

export function mcpDoctor<T = unknown>(args: InvokeArgs<'mcp_doctor'>): Promise<T> {
  return invoke<T>('mcp_doctor', args);
}

export function setupPreview<T = unknown>(args?: InvokeArgs<'setup_preview'>): Promise<T> {
  return invoke<T>('setup_preview', args);
}

export function setupInstall<T = unknown>(args?: InvokeArgs<'setup_install'>): Promise<T> {
  return invoke<T>('setup_install', args);
}
