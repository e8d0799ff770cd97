import { errorText } from '../host/errors';
import { useEffect, useState } from 'react';
import { listen } from '../host';
import { useT } from '../i18n/react';
import { patchSettings, readSettings } from '../api/settings';
import type { EditorsList } from '../host/contract';
import { editorsList } from '../api/media';

const DEFAULT_WORDS = ['finder', 'system', 'default', 'explorer'];

/** The editors and default open target of Settings › General › App. */
export function EditorsSettings() {
  const t = useT();
  const [list, setList] = useState<EditorsList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [target, setTarget] = useState<string>('finder');
  useEffect(() => {
    let live = true;
    editorsList().then(
      (l) => live && setList(l),
      (e: unknown) => live && setError(errorText(e)),
    );
    readSettings().then(
      (s) => live && typeof s.defaultOpenTarget === 'string' && setTarget(s.defaultOpenTarget),
      () => undefined,
    );
    // the background scan brings the icons
    const stop = listen('editors://updated', (l) => live && setList(l));
    return () => {
      live = false;
      stop();
    };
  }, []);
  const choose = async (value: string) => {
    setTarget(value);
    try {
      await patchSettings({ defaultOpenTarget: value });
    } catch (e) {
      setError(errorText(e));
    }
  };
  const editors = list?.editors ?? [];
  return (
    <section className="settings-card" data-testid="editors-settings">
      <h3>{t('files.editors.title')}</h3>
      {!list && !error && <p className="muted small">{t('files.editors.loading')}</p>}
      {error && <p className="prompt-error">{error}</p>}
      {list && editors.length === 0 && <p className="muted small">{t('files.editors.none')}</p>}
      <ul className="editors-list">
        {editors.map((e) => (
          <li key={e.id} data-testid="editor-row" data-editor-id={e.id}>
            {e.iconDataUrl ? <img className="editor-icon" src={e.iconDataUrl} alt="" width={20} height={20} /> : <span className="editor-icon" />}
            <span>{e.label}</span>
            {!e.available && <span className="muted small"> — {t('files.editors.unavailable')}</span>}
          </li>
        ))}
      </ul>
      <label className="settings-row">
        <span>{t('files.editors.defaultTarget')}</span>
        <select data-testid="default-open-target" value={DEFAULT_WORDS.includes(target) ? 'finder' : target} onChange={(ev) => void choose(ev.target.value)}>
          <option value="finder">{t('files.editors.system')}</option>
          {editors.map((e) => (
            <option key={e.id} value={e.id}>
              {e.label}
            </option>
          ))}
        </select>
      </label>
    </section>
  );
}
