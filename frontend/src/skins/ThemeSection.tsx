import { useT } from '../i18n/react';

/** Settings › Appearance › Theme. */
export function ThemeSection() {
  const t = useT();
  return <p className="muted">{t('settings.placeholder', { page: t('settings.tab.appearance.theme') })}</p>;
}
