import { useT } from '../i18n/react';
import { useState } from 'react';
import type { PermissionRulesView } from '../host/contract';
import { rulesFromText } from '../ui/agentOptions';
import { useOptionView } from './useOptionView';
import { permissionRulesGet, permissionRulesSet } from '../api/agentOptions';

// each with its words under `settings.rules.<list>`
const LISTS = ['allow', 'ask', 'deny'] as const;

/** The agent's allow, ask and deny rule lists, one rule a line. */
export function PermissionRulesEditor() {
  const { view, error, busy, update } = useOptionView(permissionRulesGet, permissionRulesSet);
  // kept here: the form is drawn afresh from the saved lists
  const t = useT();
  const [saved, setSaved] = useState(false);
  const save = (patch: Record<string, unknown>) => {
    setSaved(false);
    return update(patch).then((ok) => {
      setSaved(ok);
      return ok;
    });
  };
  return (
    <div className="permission-rules" data-testid="permission-rules">
      <h4>{t('settings.rules.title')}</h4>
      {view && (
        <p className="muted">
          {t('settings.rules.where')} <code>{view.configPath}</code>
        </p>
      )}
      {error && <p className="error" role="alert">{error}</p>}
      {view && <RulesForm key={JSON.stringify([view.allow, view.ask, view.deny])} view={view} busy={busy} saved={saved} onSave={save} />}
    </div>
  );
}

function RulesForm({
  view,
  busy,
  saved,
  onSave,
}: {
  view: PermissionRulesView;
  busy: boolean;
  saved: boolean;
  onSave: (patch: Record<string, unknown>) => Promise<boolean>;
}) {
  const t = useT();
  const [drafts, setDrafts] = useState({ allow: view.allow.join('\n'), ask: view.ask.join('\n'), deny: view.deny.join('\n') });
  const save = () => void onSave({ allow: rulesFromText(drafts.allow), ask: rulesFromText(drafts.ask), deny: rulesFromText(drafts.deny) });
  return (
    <>
      {LISTS.map((key) => (
        <label key={key} style={{ display: 'block', margin: '8px 0' }}>
          <span>{t(`settings.rules.${key}`)}</span>
          <textarea
            rows={3}
            style={{ display: 'block', width: '100%' }}
            data-testid={`permission-rules-${key}`}
            value={drafts[key]}
            disabled={busy}
            onChange={(e) => setDrafts({ ...drafts, [key]: e.currentTarget.value })}
          />
        </label>
      ))}
      <div className="form-actions">
        <button type="button" disabled={busy} onClick={save} data-testid="permission-rules-save">
          {t('settings.rules.save')}
        </button>
        {saved && (
          <span className="form-note" role="status" data-testid="permission-rules-saved">
            {t('settings.rules.saved', { path: view.configPath })}
          </span>
        )}
      </div>
    </>
  );
}
