import { useT } from '../i18n/react';
import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { ProcessBudget } from '../diagnostics/ProcessBudget';
import { NotifyTest } from '../desktop/NotifyTest';
import { useConfirm } from '../ui/Confirm';
import { ResetAppData } from './ResetAppData';
import { LanguageSetting } from './LanguageSetting';
import { AppRuntimeExtras, PoolPrewarm } from '../controls/RuntimeExtras';
import { AppUpdate } from './AppUpdate';
import { agentsRecycleAll } from '../api/app';
import { generalWorkspacePath } from '../api/projects';

type Note = { kind: 'ok' | 'error'; text: string } | null;

function NoteLine({ note, testId }: { note: Note; testId: string }) {
  if (!note) return null;
  return (
    <p className={note.kind === 'error' ? 'form-error' : 'form-note'} role={note.kind === 'error' ? 'alert' : 'status'} data-testid={testId}>
      {note.text}
    </p>
  );
}

/** Settings › Runtime › Pool: the process budget and ending every agent process at once. */
export function PoolPage() {
  const t = useT();
  const [confirmElement, ask] = useConfirm();
  const [note, setNote] = useState<Note>(null);
  const [busy, setBusy] = useState(false);
  const recycle = async () => {
    if (!(await ask({ title: t('pool.restartAll'), body: t('pool.restartAsk'), button: t('pool.restartButton') })))
      return;
    setBusy(true);
    try {
      await agentsRecycleAll();
      setNote({ kind: 'ok', text: t('pool.ended') });
    } catch (e) {
      setNote({ kind: 'error', text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="settings-page pool" data-testid="pool-page">
      {confirmElement}
      <h3>{t('pool.title')}</h3>
      <ProcessBudget />
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="pool-recycle-all" disabled={busy} onClick={() => void recycle()}>
          {t('pool.restartAll')}
        </button>
      </div>
      <NoteLine note={note} testId="pool-note" />
      <PoolPrewarm />
    </section>
  );
}

/** Settings › General › App: the language, the app's update, the notification test and the reset. */
export function AppPage({ sessionId }: { sessionId: string | null }) {
  const t = useT();
  const [workspace, setWorkspace] = useState<string | null>(null);
  useEffect(() => {
    void generalWorkspacePath().then(setWorkspace, () => setWorkspace(null));
  }, []);

  return (
    <section className="settings-page app" data-testid="app-page">
      <h3>{t('settings.tab.general.app')}</h3>
      <LanguageSetting />
      {workspace && (
        <p className="muted small" data-testid="app-general-workspace">
          {t('app.generalWorkspace')} <code>{workspace}</code>
        </p>
      )}
      <AppUpdate />
      <AppRuntimeExtras />
      <NotifyTest sessionId={sessionId} />
      <ResetAppData />
    </section>
  );
}
