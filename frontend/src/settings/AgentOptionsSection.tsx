import { useT } from '../i18n/react';
import { SessionDataModeSwitch } from './SessionDataModeSwitch';
import { AGENT_SWITCHES, ROW, readOnlyReason, switchState } from '../ui/agentOptions';
import { MemoryFilesSection } from './MemoryFilesSection';
import { MemorySettings } from './MemorySettings';
import { useOptionView } from './useOptionView';
import { CodebaseIndexingSwitch, ConfigTomlViewer } from './AgentFilePanels';
import { agentConfigEditGet, agentConfigEditSet } from '../api/agentOptions';

/** The agent's behaviour switches, written into the agent home's config.toml. */
export function AgentOptionsSection() {
  const { view, error, busy, update, reload } = useOptionView(agentConfigEditGet, agentConfigEditSet);
  const t = useT();
  const readOnly = readOnlyReason(view);
  return (
    <section className="settings-page agent-options" data-testid="agent-options-section">
      <h3>{t('settings.agentOptions.title')}</h3>
      {view && (
        <p className="muted">
          {t('settings.agentOptions.file')} <code>{view.path}</code>
        </p>
      )}
      {readOnly && <p className="muted" data-testid="agent-options-readonly">{t(readOnly)}</p>}
      <SessionDataModeSwitch onChanged={reload} />
      {error && <p className="error" role="alert" data-testid="agent-options-error">{error}</p>}
      {AGENT_SWITCHES.map((key) => {
        const state = switchState(view?.[key]);
        return (
          <label key={key} className={ROW}>
            <input
              type="checkbox"
              data-testid={`agent-option-${key}`}
              checked={state.on}
              disabled={busy || readOnly !== null}
              onChange={(e) => void update({ [key]: e.currentTarget.checked })}
            />
            <span>
              {t(`settings.agentOptions.${key}`)}
              {state.unset && <span className="muted"> {t('agentFiles.indexingUnset')}</span>}
              <br />
              <span className="muted">{t(`settings.agentOptions.${key}.hint`)}</span>
            </span>
          </label>
        );
      })}
      {view && view.redactedPreview !== '' && (
        <details>
          <summary>{t('settings.agentOptions.preview')}</summary>
          <pre data-testid="agent-options-preview">{view.redactedPreview}</pre>
        </details>
      )}
      <CodebaseIndexingSwitch />
      <ConfigTomlViewer />
      <MemorySettings />
      <MemoryFilesSection />
    </section>
  );
}
