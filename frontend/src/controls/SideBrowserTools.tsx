import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { sideBrowserEval, sideBrowserInstallDownloadHook, sideBrowserList, sideBrowserSnapshot, sideBrowserUrl } from '../api/sideBrowser';

interface Snapshot {
  title?: string;
  href?: string;
  text?: string;
  error?: string;
}

/** Reads the JSON text the page's snapshot answers; a text that is no object is its own error. */
export function readSnapshot(raw: string): Snapshot {
  try {
    const value: unknown = JSON.parse(raw);
    return value && typeof value === 'object' ? (value as Snapshot) : { error: raw };
  } catch {
    return { error: raw };
  }
}

type Shown = { kind: 'page'; snap: Snapshot } | { kind: 'text'; text: string } | { kind: 'error'; text: string } | null;

/** Under the side browser: its address as the view has it, the page's text, and a script run in it. */
export function SideBrowserTools({ label }: { label: string }) {
  const t = useT();
  const [script, setScript] = useState('');
  const [shown, setShown] = useState<Shown>(null);
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState<number | null>(null);
  useEffect(() => {
    // Downloads of the page's scripts (blob links) reach the host only through this hook.
    void sideBrowserInstallDownloadHook({ label }).catch(() => undefined);
    void sideBrowserList().then(
      (rows) => setOpen(Array.isArray(rows) ? rows.length : null),
      () => setOpen(null),
    );
  }, [label]);
  const run = async (work: () => Promise<Shown>) => {
    setBusy(true);
    try {
      setShown(await work());
    } catch (e) {
      setShown({ kind: 'error', text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="side-browser-tools" data-testid="side-browser-tools">
      <div className="form-actions">
        <button
          type="button"
          disabled={busy}
          data-testid="side-browser-read"
          onClick={() => void run(async () => ({ kind: 'page', snap: readSnapshot(await sideBrowserSnapshot({ label })) }))}
        >
          {t('controls.sbRead')}
        </button>
        <button type="button" disabled={busy} data-testid="side-browser-url" onClick={() => void run(async () => ({ kind: 'text', text: await sideBrowserUrl({ label }) }))}>
          {t('controls.sbUrl')}
        </button>
        {open !== null && open > 1 && <span className="muted small">{t('controls.sbOpen', { n: open })}</span>}
      </div>
      <form
        className="form-actions"
        onSubmit={(e) => {
          e.preventDefault();
          if (script.trim()) void run(async () => ({ kind: 'text', text: await sideBrowserEval({ label, script }) }));
        }}
      >
        <input className="form-field" aria-label={t('controls.sbScript')} placeholder={t('controls.sbScript')} data-testid="side-browser-script" value={script} onChange={(e) => setScript(e.target.value)} />
        <button type="submit" disabled={busy || !script.trim()} data-testid="side-browser-script-run">
          {t('controls.sbRun')}
        </button>
      </form>
      {busy && <p className="muted small">{t('controls.running')}</p>}
      {shown?.kind === 'page' &&
        (shown.snap.error ? (
          <p className="form-error" role="alert" data-testid="side-browser-tool-out">
            {shown.snap.error}
          </p>
        ) : (
          <div className="side-browser-page-text" data-testid="side-browser-tool-out">
            <strong>{shown.snap.title || shown.snap.href}</strong>
            <p className="small">{(shown.snap.text ?? '').slice(0, 600)}</p>
          </div>
        ))}
      {shown?.kind === 'text' && (
        <pre className="small" role="status" data-testid="side-browser-tool-out">
          {shown.text}
        </pre>
      )}
      {shown?.kind === 'error' && (
        <p className="form-error" role="alert" data-testid="side-browser-tool-out">
          {shown.text}
        </p>
      )}
    </div>
  );
}
