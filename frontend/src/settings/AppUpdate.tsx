import { useT } from '../i18n/react';
/** The app's update: the updater's status and a check for a newer version, with the answer in words. */
import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { updaterStatus } from '../api/app';
import { appCheckUpdate } from '../api/cli';
import type { AppUpdateInfo, UpdaterStatus } from '../host/contract';

export function useUpdaterStatus(): UpdaterStatus | null {
  const [updater, setUpdater] = useState<UpdaterStatus | null>(null);
  useEffect(() => {
    void updaterStatus().then(setUpdater, () => setUpdater(null));
  }, []);
  return updater;
}

/** The updater's line, the check button and its outcome. */
export function AppUpdate() {
  const t = useT();
  const updater = useUpdaterStatus();
  const [info, setInfo] = useState<AppUpdateInfo | null>(null);
  const [note, setNote] = useState<{ kind: 'ok' | 'error'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const check = async () => {
    setBusy(true);
    setNote(null);
    try {
      const next = await appCheckUpdate();
      setInfo(next);
      setNote({ kind: 'ok', text: next.updateAvailable ? t('app.updateAvailable', { version: next.latestVersion ?? '' }) : t('app.upToDate') });
    } catch (e) {
      setNote({ kind: 'error', text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      {info?.currentVersion && <p className="form-note">{t('app.version', { version: info.currentVersion })}</p>}
      {updater && (
        <p className="muted small" data-testid="app-updater-status">
          {updater.pluginEnabled ? t('app.updatesOn', { channel: !updater.channel || updater.channel === 'silent' ? t('app.updateChannel.silent') : updater.channel }) : t('app.updatesOff')}
          {updater.endpoint ? ` · ${updater.endpoint}` : ''}
        </p>
      )}
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="app-check-update" disabled={busy} onClick={() => void check()}>
          {t('app.checkUpdates')}
        </button>
      </div>
      {note && (
        <p className={note.kind === 'error' ? 'form-error' : 'form-note'} role={note.kind === 'error' ? 'alert' : 'status'} data-testid="app-update-note">
          {note.text}
        </p>
      )}
    </>
  );
}
