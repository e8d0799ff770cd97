import { errorText } from '../host/errors';
import { useEffect, useState } from 'react';
import { useT } from '../i18n/react';
import type { CliWorktree, CliWorktreeDbRebuild, CliWorktreeDbStats } from '../host/contract';
import { cliWorktreeApi } from '../api/git';
import { gitReasonText, worktreeStatsText } from './gitWords';

interface State {
  rows: CliWorktree[];
  listReason: string | null;
  dbPath: string | null;
  dbReason: string | null;
  stats: Pick<CliWorktreeDbStats, 'stats' | 'summary'> | null;
  statsReason: string | null;
}

async function loadAll(): Promise<State> {
  const [list, db, stats] = await Promise.all([cliWorktreeApi.list(), cliWorktreeApi.dbPath(), cliWorktreeApi.stats()]);
  return {
    rows: list.available ? list.worktrees : [],
    listReason: list.available ? null : (list.reason ?? null),
    dbPath: db.available ? (db.path ?? null) : null,
    dbReason: db.available ? null : (db.reason ?? ''),
    stats: stats.available ? { stats: stats.stats, summary: stats.summary } : null,
    statsReason: stats.available ? null : (stats.reason ?? ''),
  };
}

/** The agent CLI's own worktree records: its list, its database's path and statistics, and a rebuild. */
export function CliWorktrees() {
  const t = useT();
  const [state, setState] = useState<State | null>(null);
  const [note, setNote] = useState<string | null>(null);
  // what the agent CLI itself said, in its own words, for the tooltip of the note
  const [noteTitle, setNoteTitle] = useState<string | null>(null);

  // the CLI's counts in the page's words; its own sentence only when it gave none
  const rebuiltText = (r: CliWorktreeDbRebuild) =>
    r.discovered !== undefined || r.registered !== undefined || r.alreadyTracked !== undefined
      ? t('git.cli.rebuiltCounts', { discovered: r.discovered ?? 0, registered: r.registered ?? 0, tracked: r.alreadyTracked ?? 0 })
      : t('git.cli.rebuilt');

  useEffect(() => {
    let live = true;
    loadAll().then(
      (s) => live && setState(s),
      (e: unknown) => live && setNote(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  const rebuild = async () => {
    try {
      const r = await cliWorktreeApi.rebuild();
      setNote(r.ok ? rebuiltText(r) : t('git.cli.rebuildFailed', { reason: gitReasonText(t, r.reason) }));
      setNoteTitle(r.ok ? (r.message ?? null) : (r.reason ?? null));
      setState(await loadAll());
    } catch (e) {
      setNote(gitReasonText(t, errorText(e)));
      setNoteTitle(errorText(e));
    }
  };

  return (
    <div className="git-shown" data-testid="git-cli-worktrees">
      <h4>{t('git.cli.title')}</h4>
      {state && (
        <>
          {state.dbReason === null ? (
            <span className="git-muted" data-testid="git-cli-db">{t('git.cli.db', { path: state.dbPath ?? '' })}</span>
          ) : (
            <span className="git-muted" data-testid="git-cli-db" title={state.dbReason}>
              {t('git.cli.dbUnavailable', { reason: gitReasonText(t, state.dbReason) })}
            </span>
          )}
          {state.stats && (
            <span className="git-muted" data-testid="git-cli-stats" title={state.stats.summary ?? undefined}>
              {worktreeStatsText(t, state.stats.stats, state.stats.summary)}
            </span>
          )}
          {state.statsReason !== null && state.dbReason === null && (
            <span className="git-muted" data-testid="git-cli-stats" title={state.statsReason}>
              {t('git.cli.statsUnavailable', { reason: gitReasonText(t, state.statsReason) })}
            </span>
          )}
          {state.listReason && (
            <span className="git-muted" data-testid="git-cli-failed" title={state.listReason}>
              {t('git.cli.failed')}
            </span>
          )}
          <ul className="git-files">
            {state.rows.map((w) => (
              <li key={w.id} title={w.path}>
                {w.name} <span className="git-muted">{w.branch ?? ''} {w.kind ?? ''}</span>
              </li>
            ))}
          </ul>
        </>
      )}
      <button type="button" className="link-button" onClick={() => void rebuild()}>{t('git.cli.rebuild')}</button>
      {note && (
        <p className="git-note" role="status" data-testid="git-cli-note" title={noteTitle ?? undefined}>
          {note}
        </p>
      )}
    </div>
  );
}
