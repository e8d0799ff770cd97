import { SessionDataModeSwitch } from './SessionDataModeSwitch';
import { PERMISSION_MODES, ROW, readOnlyReason, type AgentConfigEditView } from './agentOptions';
import { PermissionRulesEditor } from './PermissionRulesEditor';
import { useOptionView } from './useOptionView';

/** The agent's permission mode in the agent home; the application's policy follows it. */
export function PermissionsSection() {
  const { view, error, busy, update, reload } = useOptionView<AgentConfigEditView>('agent_config_edit_get', 'agent_config_edit_set');
  const readOnly = readOnlyReason(view);
  const current = view?.permissionMode ?? 'default';
  return (
    <section className="settings-page permissions" data-testid="permissions-section">
      <h3>Permissions</h3>
      <p className="muted">How the agent asks before it edits files or runs commands.</p>
      {readOnly && <p className="muted">{readOnly}</p>}
      <SessionDataModeSwitch onChanged={reload} />
      {error && <p className="error" role="alert" data-testid="permissions-error">{error}</p>}
      <fieldset disabled={busy || readOnly !== null}>
        {PERMISSION_MODES.map(({ mode, label }) => (
          <label key={mode} className="settings-row" style={ROW}>
            <input
              type="radio"
              name="permission-mode"
              data-testid={`permission-mode-${mode}`}
              checked={current === mode}
              onChange={() => void update({ permissionMode: mode })}
            />
            <span>{label}</span>
          </label>
        ))}
      </fieldset>
      <PermissionRulesEditor />
    </section>
  );
}
