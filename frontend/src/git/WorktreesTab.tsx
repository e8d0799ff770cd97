import { errorText } from '../host/errors';
import { useCallback, useEffect, useState } from 'react';
import { useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import { CliWorktrees } from './CliWorktrees';
import { gitReasonText, worktreeLabel } from './gitWords';
import type { GitWorktree, GitWorktreeCompare } from '../host/contract';
import { worktreeApi } from '../api/git';

interface Props {
  projectPath: string;
}

/** The Worktrees tab: the repository's worktrees with their flags, add, compare, prune and remove. */
export function WorktreesTab({ projectPath }: Props) {
  const t = useT();
  const [confirmElement, confirm] = useConfirm();
  const [rows, setRows] = useState<GitWorktree[] | null>(null);
  const [reason, setReason] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [layout, setLayout] = useState('cli');
  const [startPoint, setStartPoint] = useState('');
  const [compared, setCompared] = useState<{ path: string; answer: GitWorktreeCompare } | null>(null);
  const [gcOutput, setGcOutput] = useState<string | null>(null);
  const [baseBranch, setBaseBranch] = useState('');
  const [otherBranch, setOtherBranch] = useState('');
  const [gcForce, setGcForce] = useState(false);
  const [gcMaxAge, setGcMaxAge] = useState('');

  const load = useCallback(() => worktreeApi.list(projectPath), [projectPath]);
  const show = (r: Awaited<ReturnType<typeof load>>) => {
    setRows(r.worktrees);
    setReason(r.available ? null : r.reason);
  };

  useEffect(() => {
    let live = true;
    load().then(
      (r) => {
        if (!live) return;
        setRows(r.worktrees);
        setReason(r.available ? null : r.reason);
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

  const add = () =>
    run(async () => {
      const r = await worktreeApi.add(projectPath, name, layout, startPoint);
      setNote(t('git.wt.added', { path: r.path }));
      setName('');
      show(await load());
    });

  const remove = (path: string) =>
    run(async () => {
      if (!(await confirm({ title: t('git.wt.remove.title'), body: t('git.wt.remove.body', { path }), button: t('git.wt.remove') }))) return;
      try {
        await worktreeApi.remove(projectPath, path, false);
      } catch (e) {
        // git keeps a worktree whose work is not committed: losing it is the user's call
        if (!/contains modified or untracked files/.test(errorText(e))) throw e;
        const body = t('git.wt.removeChanged.body', { path });
        if (!(await confirm({ title: t('git.wt.removeChanged.title'), body, button: t('git.wt.removeAnyway') }))) return;
        await worktreeApi.remove(projectPath, path, true);
      }
      setNote(t('git.wt.removed', { path }));
      show(await load());
    });

  const compare = (path: string) =>
    run(async () => {
      setCompared({ path, answer: await worktreeApi.compare(projectPath, path, baseBranch, otherBranch) });
    });

  const gc = (dryRun: boolean) =>
    run(async () => {
      const r = await worktreeApi.gc(projectPath, dryRun, gcForce, gcMaxAge);
      setGcOutput(r.output || t('git.wt.gcCount', { count: String(r.prunedCount) }));
      if (!dryRun) show(await load());
    });

  const mainPath = rows?.find((w) => w.isMain)?.path ?? null;
  return (
    <div className="git-tab" data-testid="git-worktrees">
      {note && <p className="git-note" role="status" data-testid="git-wt-note">{note}</p>}
      {reason && <p className="git-muted" title={reason}>{gitReasonText(t, reason)}</p>}
      <ul className="git-files">
        {rows?.map((w) => (
          <li key={w.path} data-testid="git-worktree">
            <span className="git-file-name" title={w.path}>{worktreeLabel(w.path, mainPath)}</span>
            <span className="git-muted">{w.branch ?? (w.detached ? t('git.wt.detached') : '')}</span>
            {w.isMain && <span className="git-badge">{t('git.wt.main')}</span>}
            {w.locked && <span className="git-badge">{t('git.wt.locked')}</span>}
            {w.prunable && <span className="git-badge">{t('git.wt.prunable')}</span>}
            {!w.isMain && (
              <span className="git-file-actions">
                <button type="button" className="link-button" onClick={() => void compare(w.path)}>{t('git.wt.compare')}</button>
                <button type="button" className="link-button danger" onClick={() => void remove(w.path)}>{t('git.wt.remove')}</button>
              </span>
            )}
          </li>
        ))}
      </ul>
      {compared && (
        <div className="git-shown" data-testid="git-wt-compare">
          <strong title={compared.path}>{worktreeLabel(compared.path, mainPath)}</strong>
          {compared.answer.reason && <p className="git-muted" title={compared.answer.reason}>{gitReasonText(t, compared.answer.reason)}</p>}
          <ul className="git-files">
            {compared.answer.entries.map((e) => (
              <li key={`${e.status}-${e.path}`}>
                <span className="git-badge">{e.status}</span> {e.path}
              </li>
            ))}
          </ul>
        </div>
      )}
      <form
        className="git-edit"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <h4>{t('git.wt.add')}</h4>
        <input aria-label={t('git.wt.name')} placeholder={t('git.wt.name')} value={name} onChange={(e) => setName(e.target.value)} />
        <input aria-label={t('git.wt.startPoint')} placeholder={t('git.wt.startPoint')} value={startPoint} onChange={(e) => setStartPoint(e.target.value)} />
        <select aria-label={t('git.wt.layout')} value={layout} onChange={(e) => setLayout(e.target.value)}>
          <option value="cli">{t('git.wt.layout.cli')}</option>
          <option value="sibling">{t('git.wt.layout.sibling')}</option>
        </select>
        <button type="submit" className="primary">{t('git.wt.add')}</button>
      </form>
      <div className="git-summary">
        {/* a filled field keeps its name in view: the placeholder alone goes with the first letter */}
        <label className="git-field">
          <span>{t('git.wt.baseBranch')}</span>
          <input value={baseBranch} onChange={(e) => setBaseBranch(e.target.value)} />
        </label>
        <label className="git-field">
          <span>{t('git.wt.otherBranch')}</span>
          <input value={otherBranch} onChange={(e) => setOtherBranch(e.target.value)} />
        </label>
      </div>
      <div className="git-summary">
        <label>
          <input type="checkbox" checked={gcForce} onChange={(e) => setGcForce(e.target.checked)} /> {t('git.wt.gcForce')}
        </label>
        <label className="git-field">
          <span>{t('git.wt.gcMaxAge')}</span>
          <input value={gcMaxAge} onChange={(e) => setGcMaxAge(e.target.value)} />
        </label>
        <button type="button" className="link-button" onClick={() => void gc(true)}>{t('git.wt.gcDry')}</button>
        <button type="button" className="link-button" onClick={() => void gc(false)}>{t('git.wt.gc')}</button>
      </div>
      {gcOutput && <pre className="git-diff git-log" data-testid="git-wt-gc">{gcOutput}</pre>}
      <CliWorktrees />
      {confirmElement}
    </div>
  );
}
