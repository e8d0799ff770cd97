import { useState } from 'react';
import type { Project } from '../api/session';
import { deferred } from '../deferred';
import { useT } from '../i18n/react';
import { useStoredOpen } from '../ui/useStoredOpen';
import { ChangesTab } from './ChangesTab';
import './git.css';

// the tabs not shown at first load when they are chosen
const PullRequestsTab = deferred(() => import('./PullRequestsTab').then((m) => m.PullRequestsTab));
const WorktreesTab = deferred(() => import('./WorktreesTab').then((m) => m.WorktreesTab));

interface Props {
  sessionId: string | null;
  project: Project | null;
}

type Tab = 'changes' | 'prs' | 'worktrees';

const OPEN_KEY = 'vorrel.gitPanel.open';

// Never toggled: open where the window leaves the chat room beside it.
const wideWindow = () => window.innerWidth >= 1000;
const always = () => true;

/** The git panel beside the chat (changes, pull requests, worktrees) of the shown chat's project. */
export function GitPanel({ sessionId, project }: Props) {
  const t = useT();
  const path = typeof project?.path === 'string' ? project.path : '';
  // the close shortcut closes the panel only while it shows
  const [open, toggle] = useStoredOpen(OPEN_KEY, wideWindow, always, !!sessionId && !!path);
  const [tab, setTab] = useState<Tab>('changes');
  if (!sessionId || !path) return null;

  return (
    <aside className={open ? 'git-panel open' : 'git-panel'} aria-label={t('git.title')} data-testid="git-panel">
      <button type="button" className="git-toggle" aria-expanded={open} onClick={toggle} data-testid="git-toggle">
        <span className="rail-label">
          <span aria-hidden="true">{open ? '›' : '‹'}</span> {t('git.title')}
        </span>
      </button>
      {open && (
        <>
          <div className="git-tabs" role="tablist">
            <button type="button" role="tab" aria-selected={tab === 'changes'} onClick={() => setTab('changes')}>
              {t('git.tab.changes')}
            </button>
            <button type="button" role="tab" aria-selected={tab === 'prs'} onClick={() => setTab('prs')}>
              {t('git.tab.prs')}
            </button>
            <button type="button" role="tab" aria-selected={tab === 'worktrees'} onClick={() => setTab('worktrees')}>
              {t('git.tab.worktrees')}
            </button>
          </div>
          {tab === 'changes' && <ChangesTab key={path} projectPath={path} />}
          {tab === 'prs' && <PullRequestsTab key={path} projectPath={path} />}
          {tab === 'worktrees' && <WorktreesTab key={path} projectPath={path} />}
        </>
      )}
    </aside>
  );
}
