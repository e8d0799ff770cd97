import { useT } from '../i18n/react';

export default function ThemeEditorApp() {
  const t = useT();
  return (
    <main className="theme-editor">
      <h1>{t('app.themeEditorTitle')}</h1>
      <p className="muted">{t('app.themeEditorPlaceholder')}</p>
    </main>
  );
}
