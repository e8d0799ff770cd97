/** The host's projects commands. */
import { invoke, type InvokeArgs } from '../host';

export function projectArchiveSessions<T = unknown>(args: InvokeArgs<'project_archive_sessions'>): Promise<T> {
  return invoke<T>('project_archive_sessions', args);
}

export function projectRelocate<T = unknown>(args: InvokeArgs<'project_relocate'>): Promise<T> {
  return invoke<T>('project_relocate', args);
}

export function projectRemove<T = unknown>(args: InvokeArgs<'project_remove'>): Promise<T> {
  return invoke<T>('project_remove', args);
}

export function projectRename<T = unknown>(args: InvokeArgs<'project_rename'>): Promise<T> {
  return invoke<T>('project_rename', args);
}

export function projectReveal<T = unknown>(args: InvokeArgs<'project_reveal'>): Promise<T> {
  return invoke<T>('project_reveal', args);
}

export function projectSetColor<T = unknown>(args: InvokeArgs<'project_set_color'>): Promise<T> {
  return invoke<T>('project_set_color', args);
}

export function projectSetPermissionPolicy<T = unknown>(args: InvokeArgs<'project_set_permission_policy'>): Promise<T> {
  return invoke<T>('project_set_permission_policy', args);
}

export function projectSetPinned<T = unknown>(args: InvokeArgs<'project_set_pinned'>): Promise<T> {
  return invoke<T>('project_set_pinned', args);
}

export function projectSetSandboxProfile<T = unknown>(args: InvokeArgs<'project_set_sandbox_profile'>): Promise<T> {
  return invoke<T>('project_set_sandbox_profile', args);
}

export function projectsReorder<T = unknown>(args: InvokeArgs<'projects_reorder'>): Promise<T> {
  return invoke<T>('projects_reorder', args);
}

export function generalWorkspacePath<T = unknown>(args?: InvokeArgs<'general_workspace_path'>): Promise<T> {
  return invoke<T>('general_workspace_path', args);
}

export function projectAddSsh<T = unknown>(args: InvokeArgs<'project_add_ssh'>): Promise<T> {
  return invoke<T>('project_add_ssh', args);
}

export function projectCodebaseSearch<T = unknown>(args: InvokeArgs<'project_codebase_search'>): Promise<T> {
  return invoke<T>('project_codebase_search', args);
}

export function projectRulesEnsureTemplate<T = unknown>(args: InvokeArgs<'project_rules_ensure_template'>): Promise<T> {
  return invoke<T>('project_rules_ensure_template', args);
}
