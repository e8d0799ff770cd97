import { useT } from '../i18n/react';

/** Settings › General › Voice. */
export function VoiceSection() {
  const t = useT();
  return <p className="muted">{t('settings.placeholder', { page: t('settings.tab.general.voice') })}</p>;
}
