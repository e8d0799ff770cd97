import { lazy, Suspense, useCallback, useState } from 'react';
import type { Project } from '../api/session';
import { useT } from '../i18n/react';
import { useStoredOpen } from '../ui/useStoredOpen';
import type { OpenRequest } from './FilesPane';
import './sideworkbench.css';

const FilesPane = lazy(() => import('./FilesPane'));
const SshFilesPane = lazy(() => import('../ssh/SshFilesPane'));
const ResourcesTab = lazy(() => import('./ResourcesTab'));
const PlanTab = lazy(() => import('./PlanTab'));

type Tab = 'resources' | 'files' | 'plan';

const OPEN_KEY = 'vorrel.sideWorkbench.open';

/** The side workbench beside the chat: the project's resources, files and plan. */
export function SideWorkbench(props: { sessionId: string | null; project: Project | null; onTrustProject?(id: string): void }) {
  const { sessionId, project } = props;
  const t = useT();
  const path = typeof project?.path === 'string' ? project.path : '';
  // the close shortcut closes the panel only while it shows
  const [open, toggle] = useStoredOpen(OPEN_KEY, undefined, undefined, !!sessionId && !!path);
  const [tab, setTab] = useState<Tab>('files');
  const [request, setRequest] = useState<OpenRequest | null>(null);
  const openFile = useCallback((relativePath: string) => {
    setRequest((r) => ({ relativePath, seq: (r?.seq ?? 0) + 1 }));
    setTab('files');
  }, []);
  if (!sessionId || !path) return null;

  const tabButton = (id: Tab, label: string) => (
    <button type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
      {label}
    </button>
  );

  return (
    <aside className={open ? 'side-workbench open' : 'side-workbench'} aria-label={t('side.title')} data-testid="side-workbench">
      <button type="button" className="side-toggle" aria-expanded={open} onClick={toggle} data-testid="side-toggle">
        <span className="rail-label">
          <span aria-hidden="true">{open ? '›' : '‹'}</span> {t('side.title')}
        </span>
      </button>
      {open && (
        <>
          <div className="side-tabs" role="tablist">
            {tabButton('files', t('side.tab.files'))}
            {tabButton('resources', t('side.tab.resources'))}
            {tabButton('plan', t('side.tab.plan'))}
          </div>
          <Suspense fallback={<p className="side-muted">{t('side.loading')}</p>}>
            {/* the files tab stays mounted while another tab shows, so open tabs and edits are kept */}
            <div className="side-body" hidden={tab !== 'files'}>
              {typeof project?.sshAlias === 'string' && project.sshAlias ? (
                <SshFilesPane key={`${project.sshAlias}:${path}`} alias={project.sshAlias} projectPath={path} />
              ) : (
                <FilesPane
                  key={path}
                  projectPath={path}
                  request={request}
                  trusted={project?.trusted !== false}
                  onTrust={project && props.onTrustProject ? () => props.onTrustProject?.(project.id) : undefined}
                />
              )}
            </div>
            {tab === 'resources' && <ResourcesTab key={path} projectPath={path} projectName={project?.name ?? ''} onOpen={openFile} />}
            {tab === 'plan' && <PlanTab key={sessionId} sessionId={sessionId} />}
          </Suspense>
        </>
      )}
    </aside>
  );
}
