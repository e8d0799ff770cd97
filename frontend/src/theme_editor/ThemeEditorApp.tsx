import { useEffect, useState } from 'react';
import { applyAppearance } from '../appearance/prefs';
import { useT } from '../i18n/react';
import { readFocus, readLook, SKINS, writeLook, type Look } from '../skins/skinModel';

/** The editor window: changes the stored look at once; the main window follows by the storage event. */
export default function ThemeEditorApp() {
  const t = useT();
  const [look, setLook] = useState<Look>(() => readLook(localStorage));

  // A change made elsewhere (an apply in the main window) shows here too.
  useEffect(() => {
    const onStorage = () => setLook(readLook(localStorage));
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  const change = (next: Look) => {
    writeLook(localStorage, next);
    applyAppearance(document.documentElement, localStorage, 'theme-editor', new Date());
    setLook(next);
  };
  const focus = readFocus(look.wallpaper?.focus);
  const setFocus = (part: Partial<typeof focus>) =>
    look.wallpaper && change({ ...look, wallpaper: { ...look.wallpaper, focus: { ...focus, ...part } } });

  const percent = (key: 'scrim' | 'composerOpacity' | 'uiOpacity', label: string) => (
    <label className="form-row">
      <span>{label}</span>
      <input
        type="range"
        min={0}
        max={100}
        value={look[key]}
        data-testid={`theme-editor-${key}`}
        onChange={(e) => change({ ...look, [key]: Number(e.target.value) })}
      />
      <span className="small">{look[key]}%</span>
    </label>
  );

  return (
    <main className="theme-editor" data-testid="theme-editor">
      <h1>{t('app.themeEditorTitle')}</h1>
      <label className="form-row">
        <span>{t('skinLibrary.editor.skin')}</span>
        <select data-testid="theme-editor-skin" value={look.skin} onChange={(e) => change({ ...look, skin: e.target.value })}>
          {SKINS.map((s) => (
            <option key={s} value={s}>
              {t(`skins.name.${s}` as never)}
            </option>
          ))}
        </select>
      </label>
      {percent('scrim', t('skinLibrary.editor.scrim'))}
      {percent('composerOpacity', t('skinLibrary.editor.composerOpacity'))}
      {percent('uiOpacity', t('skinLibrary.editor.uiOpacity'))}
      <label className="form-row">
        <span>{t('skinLibrary.editor.textColor')}</span>
        <input
          type="color"
          data-testid="theme-editor-text-color"
          value={look.textColor ?? '#000000'}
          onChange={(e) => change({ ...look, textColor: e.target.value.toLowerCase() })}
        />
        <button type="button" className="secondary" data-testid="theme-editor-text-color-clear" onClick={() => change({ ...look, textColor: null })}>
          {t('skinLibrary.editor.clear')}
        </button>
      </label>
      <label className="form-row inline">
        <input
          type="checkbox"
          data-testid="theme-editor-font-shadow"
          checked={look.fontShadow}
          onChange={(e) => change({ ...look, fontShadow: e.target.checked })}
        />
        <span>{t('skinLibrary.editor.fontShadow')}</span>
      </label>
      {look.wallpaper ? (
        <fieldset>
          <legend>{t('skinLibrary.editor.wallpaper')}</legend>
          {(['cx', 'cy'] as const).map((axis) => (
            <label className="form-row" key={axis}>
              <span>{t(axis === 'cx' ? 'skinLibrary.editor.focusX' : 'skinLibrary.editor.focusY')}</span>
              <input
                type="range"
                min={0}
                max={100}
                value={Math.round(focus[axis] * 100)}
                data-testid={`theme-editor-focus-${axis}`}
                onChange={(e) => setFocus({ [axis]: Number(e.target.value) / 100 })}
              />
            </label>
          ))}
          <label className="form-row">
            <span>{t('skinLibrary.editor.zoom')}</span>
            <input
              type="range"
              min={100}
              max={500}
              value={Math.round(focus.zoom * 100)}
              data-testid="theme-editor-zoom"
              onChange={(e) => setFocus({ zoom: Number(e.target.value) / 100 })}
            />
            <span className="small">{focus.zoom.toFixed(2)}×</span>
          </label>
        </fieldset>
      ) : (
        <p className="muted small">{t('skinLibrary.editor.noWallpaper')}</p>
      )}
    </main>
  );
}
