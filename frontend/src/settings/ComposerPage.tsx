/** Settings › General › Composer: where the composer's choices are kept, and how the message box behaves. */
import { useEffect, useState } from 'react';
import { settingsGet, settingsSet } from '../api/session';
import { hostServes } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useComposerPrefs, writeComposerPref, type SendKey } from './composerPrefs';

const SCOPES = ['global', 'project', 'session'] as const;
type Scope = (typeof SCOPES)[number];

function scopeOf(value: unknown): Scope {
  const text = typeof value === 'string' ? value.trim().toLowerCase() : '';
  return text === 'project' || text === 'session' ? text : 'global';
}

const MIN_ROWS = 1;
const MAX_ROWS = 20;

/** A whole number of rows in range, or null for what is typed on the way to one (or not one). */
export function rowsOf(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const rows = Number(text);
  return rows >= MIN_ROWS && rows <= MAX_ROWS ? rows : null;
}

/**
 * The rows of the empty message box. What is typed stays as typed (an empty box on the way to
 * another number, a number out of range) with a note under it; only a whole number in range is
 * kept, and leaving the field puts the kept number back.
 */
function RowsField({ rows }: { rows: number }) {
  const t = useT();
  // What is typed while the field has the focus; the kept number otherwise.
  const [draft, setDraft] = useState<string | null>(null);
  const text = draft ?? String(rows);
  const bad = rowsOf(text) === null;
  return (
    <>
      <label className="form-row">
        <span>{t('controls.composer.minRows')}</span>
        <input
          type="number"
          min={MIN_ROWS}
          max={MAX_ROWS}
          step={1}
          data-testid="composer-min-rows"
          aria-invalid={bad || undefined}
          aria-describedby={bad ? 'composer-min-rows-note' : undefined}
          value={text}
          onFocus={() => setDraft(String(rows))}
          onBlur={() => setDraft(null)}
          onChange={(e) => {
            setDraft(e.target.value);
            const next = rowsOf(e.target.value);
            if (next !== null) writeComposerPref('minRows', next);
          }}
        />
      </label>
      {bad && (
        <p id="composer-min-rows-note" className="form-error" role="alert" data-testid="composer-min-rows-note">
          {t('controls.composer.minRowsRange', { min: MIN_ROWS, max: MAX_ROWS })}
        </p>
      )}
    </>
  );
}

export function ComposerPage() {
  const t = useT();
  const prefs = useComposerPrefs();
  const [scope, setScope] = useState<Scope | null>(null);
  const [note, setNote] = useState<{ error: boolean; text: string } | null>(null);

  useEffect(() => {
    settingsGet().then(
      (s) => setScope(scopeOf(s.composerPrefsScope)),
      (e: unknown) => setNote({ error: true, text: errorText(e) }),
    );
  }, []);

  const chooseScope = async (next: Scope) => {
    const before = scope;
    setScope(next);
    setNote(null);
    try {
      const current = await settingsGet();
      await settingsSet({ ...current, composerPrefsScope: next });
      setNote({ error: false, text: t('controls.composer.scopeSaved') });
    } catch (e) {
      setScope(before);
      setNote({ error: true, text: errorText(e) });
    }
  };

  const sendKeys: [SendKey, string][] = [
    ['enter', t('controls.composer.sendEnter')],
    ['mod_enter', t('controls.composer.sendModEnter')],
  ];
  return (
    <section className="settings-page composer-settings" data-testid="composer-page">
      <h3>{t('controls.composer.title')}</h3>
      {/* where the choices are kept is the computer's setting: a link of the mirror shows it only */}
      <fieldset data-testid="composer-scope" disabled={scope === null || !hostServes('settings_patch')}>
        <legend>{t('controls.composer.scope')}</legend>
        {SCOPES.map((s) => (
          <label key={s} className="form-row inline">
            <input type="radio" name="composer-scope" data-testid={`composer-scope-${s}`} checked={scope === s} onChange={() => void chooseScope(s)} />
            <span>{t(`controls.composer.scope.${s}`)}</span>
          </label>
        ))}
      </fieldset>
      {note && (
        <p className={note.error ? 'form-error' : 'form-note'} role={note.error ? 'alert' : 'status'} data-testid="composer-note">
          {note.text}
        </p>
      )}
      <fieldset data-testid="composer-send-key">
        <legend>{t('controls.composer.sendKey')}</legend>
        {sendKeys.map(([key, label]) => (
          <label key={key} className="form-row inline">
            <input
              type="radio"
              name="composer-send-key"
              data-testid={`composer-send-${key}`}
              checked={prefs.sendKey === key}
              onChange={() => writeComposerPref('sendKey', key)}
            />
            <span>{label}</span>
          </label>
        ))}
      </fieldset>
      <RowsField rows={prefs.minRows} />
      <label className="form-row inline">
        <input type="checkbox" data-testid="composer-spellcheck" checked={prefs.spellcheck} onChange={(e) => writeComposerPref('spellcheck', e.target.checked)} />
        <span>{t('controls.composer.spellcheck')}</span>
      </label>
      <label className="form-row inline">
        <input type="checkbox" data-testid="composer-draft-stats" checked={prefs.draftStats} onChange={(e) => writeComposerPref('draftStats', e.target.checked)} />
        <span>{t('controls.composer.draftStats')}</span>
      </label>
    </section>
  );
}
