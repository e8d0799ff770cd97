import { useT } from '../i18n/react';

/** Settings › Remote › Chat platforms: the bridge and its bot instances. */
export function ChatPlatformsSection(props: { channel?: string; instance?: string }) {
  const t = useT();
  void props;
  return <p className="muted">{t('settings.placeholder', { page: t('settings.tab.remote_im.im') })}</p>;
}
