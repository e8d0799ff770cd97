import { useT } from '../i18n/react';

/** Settings › Runtime › SSH: the hosts of the user's SSH configuration. */
export function SshSection() {
  const t = useT();
  return <p className="muted">{t('settings.placeholder', { page: t('settings.tab.runtime.ssh') })}</p>;
}
