import { useEffect, useState } from 'react';
import { patchSettings, readSettings } from '../api/settings';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';

type Mode = 'shared' | 'independent';

// each with its words under `settings.dataMode.<mode>` and `.<mode>Line`
const MODES: readonly Mode[] = ['shared', 'independent'];

/** The session data mode (`sessionDataMode`), with what each mode means; `onChanged` follows a switch. */
export function SessionDataModeSwitch({ onChanged }: { onChanged(): void }) {
  const t = useT();
  const [mode, setMode] = useState<Mode | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    readSettings().then(
      (s) => setMode(s.sessionDataMode === 'independent' ? 'independent' : 'shared'),
      (e: unknown) => setError(errorText(e)),
    );
  }, []);

  const choose = async (next: Mode) => {
    setBusy(true);
    setError(null);
    try {
      await patchSettings({ sessionDataMode: next });
      setMode(next);
      onChanged();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <fieldset className="data-mode" data-testid="session-data-mode" disabled={busy || mode === null}>
      <legend>{t('settings.dataMode.legend')}</legend>
      {MODES.map((m) => (
        <label key={m} className="form-row inline">
          <input
            type="radio"
            name="session-data-mode"
            data-testid={`session-data-mode-${m}`}
            checked={mode === m}
            onChange={() => void choose(m)}
          />
          <span>
            <strong>{t(`settings.dataMode.${m}`)}</strong> — {t(`settings.dataMode.${m}Line`)}
          </span>
        </label>
      ))}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </fieldset>
  );
}
