import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { SessionDataModeSwitch } from './SessionDataModeSwitch';
import { PERMISSION_MODES, ROW, readOnlyReason } from '../ui/agentOptions';
import { PermissionRulesEditor } from './PermissionRulesEditor';
import { useOptionView } from './useOptionView';
import { agentConfigEditGet, agentConfigEditSet } from '../api/agentOptions';

/** The agent's permission mode in the agent home; the application's policy follows it. */
export function PermissionsSection() {
  const { view, error, busy, update, reload } = useOptionView(agentConfigEditGet, agentConfigEditSet);
  const t = useT();
  const readOnly = readOnlyReason(view);
  const current = view?.permissionMode ?? 'default';
  return (
    <section className="settings-page permissions" data-testid="permissions-section">
      <h3>{t('settings.tab.general.permissions')}</h3>
      <p className="muted">{t('settings.permissions.intro')}</p>
      {readOnly && <p className="muted">{t(readOnly)}</p>}
      <SessionDataModeSwitch onChanged={reload} />
      {error && <p className="error" role="alert" data-testid="permissions-error">{error}</p>}
      <fieldset disabled={busy || readOnly !== null}>
        {PERMISSION_MODES.map((mode) => (
          <label key={mode} className={ROW}>
            <input
              type="radio"
              name="permission-mode"
              data-testid={`permission-mode-${mode}`}
              checked={current === mode}
              onChange={() => void update({ permissionMode: mode })}
            />
            <span>{t(`settings.permissions.mode.${mode}` as MessageKey)}</span>
          </label>
        ))}
      </fieldset>
      <PermissionRulesEditor />
    </section>
  );
}
