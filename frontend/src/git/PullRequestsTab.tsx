import { errorText } from '../host/errors';
import { useCallback, useEffect, useState } from 'react';
import { useT } from '../i18n/react';
import type { PrCheck, PrComment, PrRecord } from '../host/contract';
import { gitReasonText } from './gitWords';
import { prApi } from '../api/git';

interface Props {
  projectPath: string;
}

interface Detail {
  pr: PrRecord | null;
  reason: string | null;
  comments: PrComment[];
  checks: PrCheck[];
  overall: string | null;
}

const STATES = [
  ['open', 'git.pr.state.open'],
  ['closed', 'git.pr.state.closed'],
  ['merged', 'git.pr.state.merged'],
  ['all', 'git.pr.state.all'],
] as const;

/** The Pull requests tab: the list by state, one pull request with its conversation and checks, push and create. */
export function PullRequestsTab({ projectPath }: Props) {
  const t = useT();
  const [state, setState] = useState<string>('open');
  const [list, setList] = useState<{ prs: PrRecord[]; reason: string | null } | null>(null);
  const [detail, setDetail] = useState<Detail | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [body, setBody] = useState('');
  const [base, setBase] = useState('');
  const [draft, setDraft] = useState(false);
  const [created, setCreated] = useState<{ url: string | null; reason: string | null } | null>(null);

  const load = useCallback(() => prApi.list(projectPath, state), [projectPath, state]);

  useEffect(() => {
    let live = true;
    load().then(
      (r) => live && setList({ prs: r.available ? r.prs : [], reason: r.available ? null : (r.reason ?? null) }),
      (e: unknown) => live && setNote(gitReasonText(t, errorText(e))),
    );
    return () => {
      live = false;
    };
  }, [load, t]);

  const open = async (number: number) => {
    setNote(null);
    try {
      const [v, c, k] = await Promise.all([
        prApi.view(projectPath, number),
        prApi.comments(projectPath, number),
        prApi.checks(projectPath, number),
      ]);
      setDetail({
        pr: v.pr ?? null,
        reason: v.available ? null : (v.reason ?? null),
        comments: c.available ? c.comments : [],
        checks: k.available ? k.checks : [],
        overall: k.summary?.overall ?? null,
      });
    } catch (e) {
      setNote(gitReasonText(t, errorText(e)));
    }
  };

  const push = async () => {
    setNote(null);
    try {
      const r = await prApi.push(projectPath);
      setNote(r.ok ? t('git.pr.pushed', { branch: r.branch ?? '' }) : gitReasonText(t, r.reason));
    } catch (e) {
      setNote(gitReasonText(t, errorText(e)));
    }
  };

  const create = async () => {
    setCreated(null);
    try {
      const r = await prApi.create(projectPath, title, body, draft, base);
      setCreated({ url: r.url, reason: r.ok ? null : r.reason });
    } catch (e) {
      setCreated({ url: null, reason: errorText(e) });
    }
  };

  return (
    <div className="git-tab" data-testid="git-prs">
      <div className="git-summary">
        <label>
          {t('git.pr.state')}{' '}
          <select value={state} onChange={(e) => setState(e.target.value)} aria-label={t('git.pr.state')}>
            {STATES.map(([s, key]) => (
              <option key={s} value={s}>{t(key)}</option>
            ))}
          </select>
        </label>
        <button type="button" className="link-button" onClick={() => void push()} data-testid="git-push">{t('git.pr.push')}</button>
      </div>
      {note && <p className="git-note" role="status" data-testid="git-pr-note">{note}</p>}
      {list?.reason && <p className="git-muted" title={list.reason} data-testid="git-pr-reason">{gitReasonText(t, list.reason)}</p>}
      {list && !list.reason && list.prs.length === 0 && <p className="git-muted">{t('git.pr.none')}</p>}
      <ul className="git-files">
        {list?.prs.map((pr) => (
          <li key={pr.number} data-testid="git-pr">
            <button type="button" className="git-file-name" onClick={() => void open(pr.number)}>
              #{pr.number} {pr.title}
            </button>
            {pr.checks && <span className={`git-badge git-check-${pr.checks.overall}`}>{pr.checks.overall}</span>}
            <span className="git-muted">{pr.author}</span>
          </li>
        ))}
      </ul>
      {detail && (
        <div className="git-shown" data-testid="git-pr-detail">
          {detail.reason && <p className="git-muted" title={detail.reason}>{gitReasonText(t, detail.reason)}</p>}
          {detail.pr && (
            <>
              <strong>#{detail.pr.number} {detail.pr.title}</strong>
              <span className="git-muted">
                {detail.pr.headRefName} → {detail.pr.baseRefName} · {detail.pr.state}
              </span>
              {detail.pr.body && <p className="git-pr-body">{detail.pr.body}</p>}
            </>
          )}
          <h4>{t('git.pr.checks')} {detail.overall && <span data-testid="git-pr-overall">{detail.overall}</span>}</h4>
          <ul className="git-files">
            {detail.checks.map((c) => (
              <li key={c.name} data-testid="git-pr-check">
                <span className={`git-badge git-check-${c.bucket}`}>{c.bucket}</span> {c.name}
              </li>
            ))}
          </ul>
          <h4>{t('git.pr.conversation')}</h4>
          <ul className="git-files">
            {detail.comments.map((c) => (
              <li key={c.id} data-testid="git-pr-comment">
                <strong>{c.author}</strong> {c.excerpt}
              </li>
            ))}
          </ul>
        </div>
      )}
      <form
        className="git-edit"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <h4>{t('git.pr.create')}</h4>
        <input aria-label={t('git.pr.title')} placeholder={t('git.pr.title')} value={title} onChange={(e) => setTitle(e.target.value)} />
        <textarea aria-label={t('git.pr.body')} placeholder={t('git.pr.body')} value={body} onChange={(e) => setBody(e.target.value)} />
        <input aria-label={t('git.pr.base')} placeholder="main" value={base} onChange={(e) => setBase(e.target.value)} />
        <label>
          <input type="checkbox" checked={draft} onChange={(e) => setDraft(e.target.checked)} /> {t('git.pr.draft')}
        </label>
        <button type="submit" className="primary">{t('git.pr.create')}</button>
        {created && (
          <p className="git-note" role="status" data-testid="git-pr-created" title={created.reason ?? undefined}>
            {created.url && (
              <a href={created.url} target="_blank" rel="noreferrer">{created.url}</a>
            )}{' '}
            {created.reason && gitReasonText(t, created.reason)}
          </p>
        )}
      </form>
    </div>
  );
}
