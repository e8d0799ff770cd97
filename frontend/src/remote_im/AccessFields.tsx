import { useT } from '../i18n/react';
import type { AccessForm } from './instanceRecord';

/** Who may write to the bot and who administers it, the mention rule, its projects, how it answers and whether it connects. */
export function AccessFields({ kind, access, onChange }: { kind: string; access: AccessForm; onChange(patch: Partial<AccessForm>): void }) {
  const t = useT();
  return (
    <>
      <label className="settings-row">
        <span>{t('remote_im.form.options')}</span>
        <textarea data-testid="remote-im-options" rows={2} value={access.options} placeholder="key=value" onChange={(e) => onChange({ options: e.currentTarget.value })} />
      </label>
      <label className="settings-row">
        <span>{t('remote_im.form.allow')}</span>
        <input data-testid="remote-im-allow" value={access.allow} placeholder={t('remote_im.form.allowHint')} onChange={(e) => onChange({ allow: e.currentTarget.value })} />
      </label>
      <label className="settings-row">
        <span>{t('remote_im.form.admins')}</span>
        <input data-testid="remote-im-admins" value={access.admins} onChange={(e) => onChange({ admins: e.currentTarget.value })} />
      </label>
      <label className="settings-row">
        <input type="checkbox" data-testid="remote-im-mention" checked={access.mention} onChange={(e) => onChange({ mention: e.currentTarget.checked })} />
        {t('remote_im.form.mention')}
      </label>
      <label className="settings-row">
        <span>{t('remote_im.form.scope')}</span>
        <input data-testid="remote-im-scope" value={access.scope} placeholder={t('remote_im.form.scopeAll')} onChange={(e) => onChange({ scope: e.currentTarget.value })} />
      </label>
      {kind !== 'weixin' && (
        <label className="settings-row">
          <span>{t('remote_im.form.presenter')}</span>
          <select data-testid="remote-im-presenter" value={access.presenter} onChange={(e) => onChange({ presenter: e.currentTarget.value })}>
            <option value="auto">{t('remote_im.form.presenterAuto')}</option>
            <option value="text_only">{t('remote_im.form.presenterText')}</option>
          </select>
        </label>
      )}
      <label className="settings-row">
        <input type="checkbox" data-testid="remote-im-connect" checked={access.connect} onChange={(e) => onChange({ connect: e.currentTarget.checked })} />
        {t('remote_im.form.connect')}
      </label>
    </>
  );
}
