/** The files tab: the project's folder tree above the open file tabs. */
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useConfirm } from '../ui/Confirm';
import { useT } from '../i18n/react';
import { FileTab } from './FileTab';
import type { DirEntry } from './fileKinds';
import { keepDraft, keepTabs, keptTabs } from './drafts';
import { listDir } from '../api/files';
import { ProjectSearch } from '../controls/ProjectSearch';

interface Folder {
  entries: DirEntry[] | null;
  error: string | null;
}

function FolderRows(props: {
  relative: string;
  depth: number;
  folders: Record<string, Folder>;
  expanded: Set<string>;
  onToggle: (relative: string) => void;
  onOpen: (relative: string) => void;
}) {
  const t = useT();
  const folder = props.folders[props.relative];
  if (!folder || (!folder.entries && !folder.error)) return <li className="side-muted" style={{ paddingLeft: props.depth * 12 }}>{t('side.loading')}</li>;
  if (folder.error) return <li className="side-error" role="alert" style={{ paddingLeft: props.depth * 12 }}>{folder.error}</li>;
  if (folder.entries?.length === 0 && props.depth === 0) return <li className="side-muted">{t('side.files.empty')}</li>;
  return (
    <>
      {folder.entries?.map((e) => (
        <li key={e.relativePath}>
          <button
            type="button"
            className="side-tree-row"
            style={{ paddingLeft: 4 + props.depth * 12 }}
            aria-expanded={e.isDir ? props.expanded.has(e.relativePath) : undefined}
            title={e.relativePath}
            onClick={() => (e.isDir ? props.onToggle(e.relativePath) : props.onOpen(e.relativePath))}
          >
            <span className="side-tree-mark" aria-hidden="true">{e.isDir ? (props.expanded.has(e.relativePath) ? '▾' : '▸') : ''}</span>
            {e.name}
          </button>
          {e.isDir && props.expanded.has(e.relativePath) && (
            <ul className="side-tree">
              <FolderRows {...props} relative={e.relativePath} depth={props.depth + 1} />
            </ul>
          )}
        </li>
      ))}
    </>
  );
}

/** A file the files tab is asked to open; `seq` makes a second request for the same file count. */
export interface OpenRequest {
  relativePath: string;
  seq: number;
}

/**
 * The project's files. A project not trusted yet has none listed here (the host lists only the
 * trusted projects' files): the pane says so in the reader's words and offers to trust it, and
 * lists them once it is trusted.
 */
export default function FilesPane({ projectPath, request, trusted = true, onTrust }: { projectPath: string; request: OpenRequest | null; trusted?: boolean; onTrust?(): void }) {
  const t = useT();
  const [folders, setFolders] = useState<Record<string, Folder>>({});
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [tabs, setTabs] = useState<string[]>(() => keptTabs(projectPath).tabs);
  const [active, setActive] = useState<string | null>(() => keptTabs(projectPath).active);
  useEffect(() => keepTabs(projectPath, tabs, active), [projectPath, tabs, active]);
  const [dirty, setDirty] = useState<Set<string>>(() => new Set());
  const [confirmation, confirm] = useConfirm();

  const load = useCallback(
    (relative: string) => {
      listDir(projectPath, relative).then(
        (entries) => setFolders((f) => ({ ...f, [relative]: { entries, error: null } })),
        (error: unknown) => setFolders((f) => ({ ...f, [relative]: { entries: null, error: errorText(error) } })),
      );
    },
    [projectPath],
  );

  useEffect(() => {
    if (trusted) load('');
  }, [load, trusted]);

  const toggle = (relative: string) => {
    setExpanded((s) => {
      const next = new Set(s);
      if (next.has(relative)) next.delete(relative);
      else {
        next.add(relative);
        load(relative);
      }
      return next;
    });
  };
  const openFile = useCallback((relative: string) => {
    setTabs((list) => (list.includes(relative) ? list : [...list, relative]));
    setActive(relative);
  }, []);

  // a file asked for from another tab opens once per request
  const [handled, setHandled] = useState(0);
  if (request && request.seq !== handled) {
    setHandled(request.seq);
    openFile(request.relativePath);
  }

  const markDirty = useCallback((relative: string, isDirty: boolean) => {
    setDirty((s) => {
      if (s.has(relative) === isDirty) return s;
      const next = new Set(s);
      if (isDirty) next.add(relative);
      else next.delete(relative);
      return next;
    });
  }, []);

  const close = async (relative: string) => {
    if (dirty.has(relative) && !(await confirm({ body: t('side.tabs.closeUnsaved', { name: relative }), button: t('side.tabs.discard') }))) return;
    markDirty(relative, false);
    keepDraft(projectPath, relative, null);
    const index = tabs.indexOf(relative);
    const rest = tabs.filter((p) => p !== relative);
    setTabs(rest);
    if (active === relative) setActive(rest[Math.min(index, rest.length - 1)] ?? null);
  };

  return (
    <div className="side-files">
      <div className="side-tree-head">
        <span>{t('side.files.title')}</span>
        <button type="button" className="link-button" onClick={() => Object.keys(folders).forEach(load)}>
          {t('side.files.refresh')}
        </button>
      </div>
      <ProjectSearch projectPath={projectPath} onOpen={openFile} />
      {trusted ? (
        <ul className="side-tree side-tree-root" aria-label={t('side.files.title')} data-testid="side-file-tree">
          <FolderRows relative="" depth={0} folders={folders} expanded={expanded} onToggle={toggle} onOpen={openFile} />
        </ul>
      ) : (
        <div className="side-untrusted" data-testid="side-files-untrusted">
          <p className="side-muted">{t('sidebar.listOutsideTrusted', { path: projectPath })}</p>
          {onTrust && (
            <button type="button" className="secondary" data-testid="side-files-trust" onClick={onTrust}>
              {t('error.action.trust_project')}
            </button>
          )}
        </div>
      )}
      {tabs.length > 0 && (
        <div className="side-file-tabs" role="tablist" aria-label={t('side.tabs.label')}>
          {tabs.map((p) => (
            <span key={p} className="side-file-tab" data-active={p === active}>
              <button type="button" role="tab" aria-selected={p === active} title={p} onClick={() => setActive(p)}>
                {p.slice(p.lastIndexOf('/') + 1)}
                {dirty.has(p) ? ' •' : ''}
              </button>
              <button type="button" className="side-close" aria-label={t('side.tabs.close', { name: p })} onClick={() => void close(p)}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      {tabs.map((p) => (
        <div key={p} className="side-file-view" hidden={p !== active}>
          <FileTab projectPath={projectPath} relative={p} onDirty={markDirty} />
        </div>
      ))}
      {tabs.length === 0 && <p className="side-muted">{t('side.tabs.none')}</p>}
      {confirmation}
    </div>
  );
}
