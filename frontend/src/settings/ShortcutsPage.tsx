/** Settings › Shortcuts: every keyboard shortcut of the page; the global ones can be given other keys. */
import { useEffect, useState } from 'react';
import { useT } from '../i18n/react';
import { useComposerPrefs } from './composerPrefs';
import {
  chordOf,
  clashes,
  CROSS_SCOPE_PREF,
  keysOf,
  REMAP_PREF,
  SHORTCUTS,
  shownChord,
  storedIgnoreCrossScope,
  storedRemap,
  writeIgnoreCrossScope,
  writeRemap,
  type Remap,
} from './shortcuts';

const MAC = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);

function useStored<T>(read: () => T, event: string): T {
  const [value, setValue] = useState(read);
  useEffect(() => {
    const reread = () => setValue(read());
    window.addEventListener(event, reread);
    window.addEventListener('storage', reread);
    return () => {
      window.removeEventListener(event, reread);
      window.removeEventListener('storage', reread);
    };
  }, [read, event]);
  return value;
}

export function ShortcutsPage() {
  const t = useT();
  const remap = useStored(storedRemap, REMAP_PREF[1]);
  const ignoreCrossScope = useStored(storedIgnoreCrossScope, CROSS_SCOPE_PREF[1]);
  const { sendKey } = useComposerPrefs();
  const [recording, setRecording] = useState<string | null>(null);
  const [note, setNote] = useState<{ error: boolean; text: string } | null>(null);

  // The composer's keys follow its own send-key choice.
  const shown = (id: string, keys: Remap) =>
    id === 'send' && sendKey === 'mod_enter' ? 'Mod+Enter' : id === 'newline' && sendKey === 'mod_enter' ? 'Enter' : keysOf(id, keys);

  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') return setRecording(null);
      const chord = chordOf(e);
      if (!chord) return;
      const clash = clashes(recording, chord, remap, ignoreCrossScope);
      if (clash.length > 0) {
        setNote({ error: true, text: t('controls.shortcuts.clash', { keys: shownChord(chord, MAC), other: t(clash[0]!.label) }) });
      } else {
        writeRemap({ ...remap, [recording]: chord });
        setNote({ error: false, text: t('controls.shortcuts.saved', { keys: shownChord(chord, MAC) }) });
      }
      setRecording(null);
    };
    // capture: the new keys must not also run the shortcut they belonged to
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [recording, remap, ignoreCrossScope, t]);

  const reset = (id: string) => {
    const next = { ...remap };
    delete next[id];
    writeRemap(next);
    setNote(null);
  };

  return (
    <section className="settings-page shortcuts" data-testid="shortcuts-page">
      <h3>{t('controls.shortcuts.title')}</h3>
      <table className="ledger-table shortcuts-table">
        <tbody>
          {SHORTCUTS.map((s) => (
            <tr key={s.id} data-testid={`shortcut-${s.id}`}>
              <td>{t(s.label)}</td>
              <td className="muted small">{t(`controls.shortcuts.scope.${s.scope}`)}</td>
              <td>
                <kbd data-testid={`shortcut-keys-${s.id}`}>{recording === s.id ? t('controls.shortcuts.press') : shownChord(shown(s.id, remap), MAC)}</kbd>
              </td>
              <td>
                {s.remappable && (
                  <span className="form-actions">
                    <button type="button" className="secondary" data-testid={`shortcut-change-${s.id}`} onClick={() => setRecording(s.id)}>
                      {t('controls.shortcuts.change')}
                    </button>
                    {remap[s.id] && (
                      <button type="button" className="secondary" data-testid={`shortcut-reset-${s.id}`} onClick={() => reset(s.id)}>
                        {t('controls.shortcuts.reset')}
                      </button>
                    )}
                  </span>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {note && (
        <p className={note.error ? 'form-error' : 'form-note'} role={note.error ? 'alert' : 'status'} data-testid="shortcuts-note">
          {note.text}
        </p>
      )}
      <label className="form-row inline">
        <input type="checkbox" data-testid="shortcuts-cross-scope" checked={ignoreCrossScope} onChange={(e) => writeIgnoreCrossScope(e.target.checked)} />
        <span>{t('controls.shortcuts.ignoreCrossScope')}</span>
      </label>
      <p className="muted small">{t('controls.shortcuts.sendHint')}</p>
    </section>
  );
}
