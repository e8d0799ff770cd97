import { useT } from '../i18n/react';
import { SessionDataModeSwitch } from './SessionDataModeSwitch';
import { PRIVACY_SWITCHES, ROW, readOnlyReason } from '../ui/agentOptions';
import { useOptionView } from './useOptionView';
import { privacyConfigGet, privacyConfigSet } from '../api/agentOptions';

/** The agent's privacy switches in the agent home. */
export function PrivacySection() {
  const { view, error, busy, update, reload } = useOptionView(privacyConfigGet, privacyConfigSet);
  const t = useT();
  const readOnly = readOnlyReason(view);
  return (
    <section className="settings-page privacy" data-testid="privacy-section">
      <h3>{t('settings.tab.runtime.privacy')}</h3>
      {readOnly && <p className="muted">{t(readOnly)}</p>}
      <SessionDataModeSwitch onChanged={reload} />
      {error && <p className="error" role="alert">{error}</p>}
      {PRIVACY_SWITCHES.map((key) => (
        <label key={key} className={ROW}>
          <input
            type="checkbox"
            data-testid={`privacy-${key}`}
            checked={view?.[key] === true}
            disabled={busy || readOnly !== null}
            onChange={(e) => void update({ [key]: e.currentTarget.checked })}
          />
          <span>
            {t(`settings.privacy.${key}`)}
            {view && view[key] === null && <span className="muted"> {t('agentFiles.indexingUnset')}</span>}
          </span>
        </label>
      ))}
      {view && (
        <p className="muted">
          {t('settings.privacy.cliCommand')} <code>{view.cliPrivacyCommand}</code>
        </p>
      )}
    </section>
  );
}
