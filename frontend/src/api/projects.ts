/** The host's projects commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';

export function projectArchiveSessions(args: InvokeArgs<'project_archive_sessions'>): Promise<InvokeResult<'project_archive_sessions'>> {
  return invoke('project_archive_sessions', args);
}

export function projectRelocate(args: InvokeArgs<'project_relocate'>): Promise<InvokeResult<'project_relocate'>> {
  return invoke('project_relocate', args);
}

export function projectRemove(args: InvokeArgs<'project_remove'>): Promise<InvokeResult<'project_remove'>> {
  return invoke('project_remove', args);
}

export function projectRename(args: InvokeArgs<'project_rename'>): Promise<InvokeResult<'project_rename'>> {
  return invoke('project_rename', args);
}

export function projectReveal(args: InvokeArgs<'project_reveal'>): Promise<InvokeResult<'project_reveal'>> {
  return invoke('project_reveal', args);
}

export function projectSetColor(args: InvokeArgs<'project_set_color'>): Promise<InvokeResult<'project_set_color'>> {
  return invoke('project_set_color', args);
}

export function projectSetPermissionPolicy(args: InvokeArgs<'project_set_permission_policy'>): Promise<InvokeResult<'project_set_permission_policy'>> {
  return invoke('project_set_permission_policy', args);
}

export function projectSetPinned(args: InvokeArgs<'project_set_pinned'>): Promise<InvokeResult<'project_set_pinned'>> {
  return invoke('project_set_pinned', args);
}

export function projectSetSandboxProfile(args: InvokeArgs<'project_set_sandbox_profile'>): Promise<InvokeResult<'project_set_sandbox_profile'>> {
  return invoke('project_set_sandbox_profile', args);
}

export function projectsReorder(args: InvokeArgs<'projects_reorder'>): Promise<InvokeResult<'projects_reorder'>> {
  return invoke('projects_reorder', args);
}

export function generalWorkspacePath(args?: InvokeArgs<'general_workspace_path'>): Promise<InvokeResult<'general_workspace_path'>> {
  return invoke('general_workspace_path', args);
}

export function projectAddSsh(args: InvokeArgs<'project_add_ssh'>): Promise<InvokeResult<'project_add_ssh'>> {
  return invoke('project_add_ssh', args);
}

export function projectCodebaseSearch(args: InvokeArgs<'project_codebase_search'>): Promise<InvokeResult<'project_codebase_search'>> {
  return invoke('project_codebase_search', args);
}

export function projectRulesEnsureTemplate(args: InvokeArgs<'project_rules_ensure_template'>): Promise<InvokeResult<'project_rules_ensure_template'>> {
  return invoke('project_rules_ensure_template', args);
}

export function projectRulesList(args: InvokeArgs<'project_rules_list'>): Promise<InvokeResult<'project_rules_list'>> {
  return invoke('project_rules_list', args);
}
