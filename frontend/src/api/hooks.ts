/** The host's hooks commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';

export function hooksEnsureDir(args: InvokeArgs<'hooks_ensure_dir'>): Promise<InvokeResult<'hooks_ensure_dir'>> {
  return invoke('hooks_ensure_dir', args);
}

export function hooksOpenDir(args: InvokeArgs<'hooks_open_dir'>): Promise<InvokeResult<'hooks_open_dir'>> {
  return invoke('hooks_open_dir', args);
}

export function hooksReveal(args: InvokeArgs<'hooks_reveal'>): Promise<InvokeResult<'hooks_reveal'>> {
  return invoke('hooks_reveal', args);
}

export function hooksTryRun(args: InvokeArgs<'hooks_try_run'>): Promise<InvokeResult<'hooks_try_run'>> {
  return invoke('hooks_try_run', args);
}

export function mcpDoctor(args: InvokeArgs<'mcp_doctor'>): Promise<InvokeResult<'mcp_doctor'>> {
  return invoke('mcp_doctor', args);
}

export function setupPreview(args?: InvokeArgs<'setup_preview'>): Promise<InvokeResult<'setup_preview'>> {
  return invoke('setup_preview', args);
}

export function setupInstall(args?: InvokeArgs<'setup_install'>): Promise<InvokeResult<'setup_install'>> {
  return invoke('setup_install', args);
}

export function managedSetupStatus(args?: InvokeArgs<'managed_setup_status'>): Promise<InvokeResult<'managed_setup_status'>> {
  return invoke('managed_setup_status', args);
}

export function hooksList(args?: InvokeArgs<'hooks_list'>): Promise<InvokeResult<'hooks_list'>> {
  return invoke('hooks_list', args);
}
