import { SessionDataModeSwitch } from './SessionDataModeSwitch';
import { PRIVACY_SWITCHES, ROW, readOnlyReason, type AgentPrivacyView } from './agentOptions';
import { useOptionView } from './useOptionView';

/** The agent's privacy switches in the agent home. */
export function PrivacySection() {
  const { view, error, busy, update, reload } = useOptionView<AgentPrivacyView>('privacy_config_get', 'privacy_config_set');
  const readOnly = readOnlyReason(view);
  return (
    <section className="settings-page privacy" data-testid="privacy-section">
      <h3>Privacy</h3>
      {readOnly && <p className="muted">{readOnly}</p>}
      <SessionDataModeSwitch onChanged={reload} />
      {error && <p className="error" role="alert">{error}</p>}
      {PRIVACY_SWITCHES.map(({ key, label }) => (
        <label key={key} className="settings-row" style={ROW}>
          <input
            type="checkbox"
            data-testid={`privacy-${key}`}
            checked={view?.[key] === true}
            disabled={busy || readOnly !== null}
            onChange={(e) => void update({ [key]: e.currentTarget.checked })}
          />
          <span>{label}</span>
          {view && view[key] === null && <span className="muted"> (not set: the agent decides)</span>}
        </label>
      ))}
      {view && <p className="muted">The agent CLI’s own command for these settings is <code>{view.cliPrivacyCommand}</code>.</p>}
    </section>
  );
}
