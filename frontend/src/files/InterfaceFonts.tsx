import { errorText } from '../host/errors';
import { useEffect, useState } from 'react';
import { useT } from '../i18n/react';
import { systemFontFamilies } from '../api/media';

const KEY = 'vorrel.uiFontFamily';

/** The font family picker of Settings › Appearance › Interface. */
export function InterfaceFonts() {
  const t = useT();
  const [families, setFamilies] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [family, setFamily] = useState<string>(() => window.localStorage.getItem(KEY) ?? '');
  useEffect(() => {
    let live = true;
    systemFontFamilies().then(
      (f) => live && setFamilies(f),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  const choose = (value: string) => {
    setFamily(value);
    if (value) window.localStorage.setItem(KEY, value);
    else window.localStorage.removeItem(KEY);
    // the same rule as the page's start: only names that cannot leave the quoted CSS string
    const root = document.documentElement;
    if (value && /^[\p{L}\p{N} ._-]{1,80}$/u.test(value)) root.style.setProperty('--ui-font-family', `"${value}"`);
    else root.style.removeProperty('--ui-font-family');
  };
  return (
    <section className="settings-card" data-testid="interface-fonts">
      <label className="settings-row">
        <span>{t('files.fonts.family')}</span>
        {families ? (
          <select data-testid="font-family" value={family} onChange={(ev) => choose(ev.target.value)}>
            <option value="">{t('files.fonts.systemDefault')}</option>
            {families.map((f) => (
              <option key={f} value={f} style={{ fontFamily: `"${f}"` }}>
                {f}
              </option>
            ))}
          </select>
        ) : (
          <span className="muted small">{error ? t('files.fonts.failed', { error }) : t('files.fonts.loading')}</span>
        )}
      </label>
    </section>
  );
}
