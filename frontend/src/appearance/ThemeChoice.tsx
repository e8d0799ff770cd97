import { errorText } from '../host/errors';
import { useState } from 'react';
import { patchSettings, readSettings } from '../api/settings';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { readLook, SKINS, writeLook } from '../skins/skinModel';
import { applyAppearance, followSystemTheme, readThemePreference, type ThemePreference } from './prefs';
import { osThemeCurrent } from '../api/desktop';

const CHOICES: ThemePreference[] = ['system', 'light', 'dark'];

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** Applies a theme choice at once and keeps it for the next start (the page's store and the host's setting). */
export async function chooseTheme(choice: ThemePreference): Promise<void> {
  const store = storage();
  store?.setItem('vorrel-app.theme', choice);
  const root = document.documentElement;
  applyAppearance(root, store, 'workbench', new Date());
  if (choice === 'system') {
    // until the host answers, the window's own scheme
    root.setAttribute('data-theme', window.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light');
    await followSystemTheme(root, store, new Date(), () => osThemeCurrent()).catch(() => undefined);
  }
  const settings = await readSettings();
  if (settings.theme !== choice) await patchSettings({ theme: choice });
}

/** Settings › Appearance › Theme: light, dark, or the system's. */
export function ThemeChoice() {
  const t = useT();
  const [choice, setChoice] = useState<ThemePreference>(() => readThemePreference(storage()));
  const [error, setError] = useState<string | null>(null);
  const [skin, setSkin] = useState(() => readLook(localStorage).skin);
  return (
    <fieldset className="theme-choice" data-testid="theme-choice">
      <legend>{t('appearance.theme.title')}</legend>
      <div className="segmented" role="radiogroup" aria-label={t('appearance.theme.title')}>
        {CHOICES.map((c) => (
          <label key={c} className={choice === c ? 'segment active' : 'segment'}>
            <input
              type="radio"
              name="theme-choice"
              value={c}
              checked={choice === c}
              data-testid={`theme-choice-${c}`}
              onChange={() => {
                setChoice(c);
                setError(null);
                chooseTheme(c).catch((e: unknown) => setError(errorText(e)));
              }}
            />
            <span>{t(`appearance.theme.${c}` as MessageKey)}</span>
          </label>
        ))}
      </div>
      <p className="form-note">{t('appearance.theme.hint')}</p>
      <label className="form-row theme-skin">
        <span>{t('skinLibrary.editor.skin')}</span>
        <select
          data-testid="theme-choice-skin"
          value={skin}
          onChange={(e) => {
            const next = e.target.value;
            writeLook(localStorage, { ...readLook(localStorage), skin: next });
            applyAppearance(document.documentElement, storage(), 'workbench', new Date());
            setSkin(next);
          }}
        >
          {SKINS.map((s) => (
            <option key={s} value={s}>
              {t(`skins.name.${s}` as MessageKey)}
            </option>
          ))}
        </select>
      </label>
      {error && <p className="form-error">{error}</p>}
    </fieldset>
  );
}
