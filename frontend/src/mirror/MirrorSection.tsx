import { useT } from '../i18n/react';

/** Settings › Remote › Remote mirror. */
export function MirrorSection() {
  const t = useT();
  return <p className="muted">{t('settings.placeholder', { page: t('settings.tab.remote_im.mirror') })}</p>;
}
