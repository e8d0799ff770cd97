import { useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { resetAppData } from '../api/app';

/** The word the user types before the app's data is deleted. */
export const RESET_WORD = 'RESET';

/** Resets the app's data behind a typed confirmation; the page reloads on the fresh state. */
export function ResetAppData({ reload = () => window.location.reload() }: { reload?: () => void }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState('');
  const [keepSecrets, setKeepSecrets] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);

  const reset = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await resetAppData({ keepSecrets });
      setDone(t('reset.done', { root: answer.dataRoot ?? '' }));
      window.setTimeout(reload, 1500);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (!open)
    return (
      <section className="settings-page reset-app-data">
        <h4>{t('reset.title')}</h4>
        <div className="form-actions">
          <button type="button" className="danger" data-testid="reset-open" onClick={() => setOpen(true)}>
            {t('reset.open')}
          </button>
        </div>
      </section>
    );
  return (
    <section className="settings-page reset-app-data" data-testid="reset-panel">
      <h4>{t('reset.title')}</h4>
      <p>{t('reset.explain')}</p>
      <label className="form-row">
        <input type="checkbox" data-testid="reset-keep-secrets" checked={keepSecrets} onChange={(e) => setKeepSecrets(e.target.checked)} />{' '}
        {t('reset.keepSecrets')}
      </label>
      <label className="form-row">
        {t('reset.typeToConfirm', { word: RESET_WORD })}
        <input className="form-field" data-testid="reset-typed" value={typed} autoComplete="off" onChange={(e) => setTyped(e.target.value)} />
      </label>
      <div className="form-actions">
        <button type="button" className="danger" data-testid="reset-confirm" disabled={busy || typed.trim() !== RESET_WORD || done !== null} onClick={() => void reset()}>
          {t('reset.confirm')}
        </button>
        <button type="button" className="secondary" disabled={busy} onClick={() => (setOpen(false), setTyped(''))}>
          {t('common.cancel')}
        </button>
      </div>
      {error && (
        <p className="form-error" role="alert" data-testid="reset-error">
          {error}
        </p>
      )}
      {done && (
        <p className="form-note" role="status" data-testid="reset-done">
          {done}
        </p>
      )}
    </section>
  );
}
