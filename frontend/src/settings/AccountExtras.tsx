/** Settings › Account › Extras: bringing the key or sign-in of an existing set-up into the app. */
import { useT } from '../i18n/react';
import { ConfigImports } from './ConfigImports';

export function AccountExtras() {
  const t = useT();
  return (
    <section className="settings-page account-extras" data-testid="account-extras">
      <p className="muted small">{t('controls.extras.intro')}</p>
      <ConfigImports testPrefix="extras" />
    </section>
  );
}
