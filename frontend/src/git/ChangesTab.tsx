import { errorText } from '../host/errors';
import { useCallback, useEffect, useState } from 'react';
import { journalReadsSettled } from '../api/session';
import { useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import { deferred } from '../deferred';
import { gitReasonText } from './gitWords';
import type { GitStatus, ReviewBundle } from '../host/contract';
import { gitApi } from '../api/git';
import { pathOpen, pathReveal } from '../api/files';

// the colouring library loads with the first diff shown, not with the panel
const DiffView = deferred(() => import('./DiffView').then((m) => m.DiffView));

interface Props {
  projectPath: string;
}

type Shown = { kind: 'diff' | 'committed' | 'edit'; path: string; text: string } | null;

/** The Changes tab: branch, changed files with totals, one file's diff or committed text, and the file actions. */
export function ChangesTab({ projectPath }: Props) {
  const t = useT();
  const [confirmElement, confirm] = useConfirm();
  const [status, setStatus] = useState<GitStatus | null>(null);
  const [bundle, setBundle] = useState<ReviewBundle | null>(null);
  const [shown, setShown] = useState<Shown>(null);
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const load = useCallback(
    () => Promise.all([gitApi.status(projectPath), gitApi.bundle(projectPath)]),
    [projectPath],
  );

  const refresh = async () => {
    setBusy(true);
    try {
      const [s, b] = await load();
      setStatus(s);
      setBundle(b);
    } catch (e) {
      setNote(gitReasonText(t, errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    let live = true;
    // the git processes wait for the journal of the chat just opened
    journalReadsSettled()
      .then(load)
      .then(
        ([s, b]) => {
          if (!live) return;
          setStatus(s);
          setBundle(b);
        },
        (e: unknown) => live && setNote(gitReasonText(t, errorText(e))),
      );
    return () => {
      live = false;
    };
  }, [load, t]);

  const run = async (job: () => Promise<void>) => {
    setNote(null);
    try {
      await job();
    } catch (e) {
      setNote(gitReasonText(t, errorText(e)));
    }
  };

  const openDiff = (path: string) =>
    run(async () => {
      const d = await gitApi.diff(projectPath, path);
      setShown({ kind: 'diff', path, text: d.available ? (d.diff ?? '') : gitReasonText(t, d.reason, path) });
    });

  const openCommitted = (path: string) =>
    run(async () => {
      const c = await gitApi.committed(projectPath, path);
      const reason = gitReasonText(t, c.reason, path);
      setShown({ kind: 'committed', path, text: c.available ? (c.content ?? '') : reason });
    });

  const restore = (path: string) =>
    run(async () => {
      if (!(await confirm({ title: t('git.restore.title'), body: t('git.restore.body', { path }), button: t('git.restore') }))) return;
      let answer = await gitApi.restore(projectPath, path, false);
      if (answer.needsUntrackedConfirm) {
        const added = answer.reason === 'added file requires confirm';
        const title = t(added ? 'git.restore.addedTitle' : 'git.restore.untrackedTitle');
        const body = t(added ? 'git.restore.addedBody' : 'git.restore.untrackedBody', { path });
        if (!(await confirm({ title, body, button: t('git.delete') }))) return;
        answer = await gitApi.restore(projectPath, path, true);
      }
      setNote(answer.ok ? t(answer.action === 'deleted' ? 'git.deleted' : 'git.restored', { path }) : gitReasonText(t, answer.reason, path));
      setShown(null);
      await refresh();
    });

  const remove = (path: string) =>
    run(async () => {
      if (!(await confirm({ title: t('git.delete.title'), body: t('git.delete.body', { path }), button: t('git.delete') }))) return;
      const answer = await gitApi.remove(projectPath, path);
      setNote(answer.ok ? t('git.deleted', { path }) : gitReasonText(t, answer.reason, path));
      setShown(null);
      await refresh();
    });

  const reveal = (absolute: string) =>
    run(async () => {
      await pathReveal({ path: absolute });
    });

  const open = (absolute: string) =>
    run(async () => {
      await pathOpen({ path: absolute });
    });

  const save = (path: string, text: string) =>
    run(async () => {
      const answer = await gitApi.save(projectPath, path, text);
      setNote(answer.ok ? t('git.saved', { path }) : gitReasonText(t, answer.reason, path));
      if (answer.ok) await refresh();
    });

  const refreshButton = (
    <button type="button" className="link-button" disabled={busy} onClick={() => void refresh()}>
      {t('git.refresh')}
    </button>
  );
  // a folder that is no repository yet may become one (a first commit in a terminal): read it again
  if (status && !status.available) {
    return (
      <div className="git-tab" data-testid="git-changes">
        <p className="git-muted" data-testid="git-unavailable" title={status.reason ?? undefined}>{gitReasonText(t, status.reason)}</p>
        {refreshButton}
        {note && <p className="git-note" role="status" data-testid="git-note">{note}</p>}
      </div>
    );
  }
  const counts = new Map((bundle?.files ?? []).map((f) => [f.path, f]));
  return (
    <div className="git-tab" data-testid="git-changes">
      <div className="git-summary">
        <span data-testid="git-branch">{status?.branch ?? t('git.detached')}</span>
        {bundle?.available && (
          <span className="git-totals" data-testid="git-totals">
            <span className="git-added">+{bundle.totalAdded}</span> <span className="git-removed">−{bundle.totalRemoved}</span>
          </span>
        )}
        {refreshButton}
      </div>
      {note && <p className="git-note" role="status" data-testid="git-note">{note}</p>}
      {status && status.files.length === 0 && <p className="git-muted">{t('git.clean')}</p>}
      <ul className="git-files">
        {status?.files.map((f) => {
          const c = counts.get(f.path);
          return (
            <li key={f.path} className={shown?.path === f.path ? 'selected' : undefined} data-testid="git-file">
              <button type="button" className="git-file-name" title={f.path} onClick={() => void openDiff(f.path)}>
                <span className={`git-badge git-${f.kind}`}>{f.status.trim() || '·'}</span> {f.name || f.path}
              </button>
              {c && !c.binary && (
                <span className="git-counts">
                  <span className="git-added">+{c.added}</span> <span className="git-removed">−{c.removed}</span>
                </span>
              )}
              <span className="git-file-actions">
                <button type="button" className="link-button" onClick={() => void openCommitted(f.path)}>{t('git.committed')}</button>
                <button type="button" className="link-button" onClick={() => void restore(f.path)}>{t('git.restore')}</button>
                <button type="button" className="link-button" onClick={() => void open(f.absolutePath)}>{t('git.open')}</button>
                <button type="button" className="link-button" onClick={() => void reveal(f.absolutePath)}>{t('git.reveal')}</button>
                <button type="button" className="link-button danger" onClick={() => void remove(f.path)}>{t('git.delete')}</button>
              </span>
            </li>
          );
        })}
      </ul>
      {shown && (
        <div className="git-shown">
          <div className="git-shown-head">
            <strong>{shown.path}</strong>
            <span>{t(shown.kind === 'diff' ? 'git.diff' : shown.kind === 'committed' ? 'git.committed' : 'git.edit')}</span>
            {shown.kind === 'committed' && (
              <button type="button" className="link-button" onClick={() => setShown({ ...shown, kind: 'edit' })}>
                {t('git.edit')}
              </button>
            )}
            <button type="button" className="link-button" onClick={() => setShown(null)}>{t('git.close')}</button>
          </div>
          {shown.kind === 'edit' ? (
            <div className="git-edit">
              <textarea aria-label={t('git.edit')} data-testid="git-editor" value={shown.text} onChange={(e) => setShown({ ...shown, text: e.target.value })} />
              <button type="button" className="primary" onClick={() => void save(shown.path, shown.text)}>{t('common.save')}</button>
            </div>
          ) : (
            <DiffView text={shown.text} language={shown.kind === 'diff' ? 'diff' : 'plaintext'} testId={shown.kind === 'diff' ? 'git-diff' : 'git-committed'} />
          )}
        </div>
      )}
      {confirmElement}
    </div>
  );
}
