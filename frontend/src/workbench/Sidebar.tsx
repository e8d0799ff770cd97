import {
  IconArchive,
  IconBell,
  IconBellOff,
  IconDots,
  IconExternalLink,
  IconAdjustments,
  IconArrowBackUp,
  IconDownload,
  IconFolderSymlink,
  IconGitFork,
  IconPencil,
  IconPin,
  IconPinnedOff,
  IconPlus,
  IconShieldCheck,
  IconTrash,
} from '@tabler/icons-react';
import { lazy, memo, Suspense, useRef, useState } from 'react';
import { Popover } from '../ui/overlay';
import type { Project, SessionRow } from '../api/session';
import { ProjectInspectionPanel } from '../extensions/ProjectInspectionPanel';
import { SessionExportItems } from '../diagnostics/SessionExports';
import { ProjectChoices, SessionMenuExtras } from '../controls/SessionMenuExtras';
import { ProjectCliContinue } from '../controls/ProjectCliContinue';
import { FolderPickButton } from '../controls/FolderPickButton';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { useWatchOnly } from '../mirror/watchOnly';
import { hostServes } from '../host';
import { AddProjectPath, useProjectAdding } from './AddProjectPath';
import type { AddProjectOutcome } from './projectAdd';
import { shownTitle } from '../ui/chatTitle';
import type { TurnMark } from './WorkbenchChrome';

const SandboxWizard = lazy(() => import('../onboarding/SandboxWizard'));
const AddSshProjectDialog = lazy(() => import('../ssh/AddSshProjectDialog').then((m) => ({ default: m.AddSshProjectDialog })));

export interface SessionActions {
  rename(id: string, title: string): void;
  setPinned(id: string, pinned: boolean): void;
  setArchived(id: string, archived: boolean): void;
  /** Asks first; `title` names the session in the question. */
  remove(id: string, title: string): void;
  setMuted(id: string, muted: boolean): void;
  /** A copy of the chat `id`, shown as `title`, opened. */
  fork(id: string, title: string): void;
  openWindow(id: string, title: string): void;
  moveTo(id: string, projectId: string | null): void;
  /** Opens the list of points to take the chat back to. */
  rewind(id: string): void;
  /** Saves the chat as a Markdown file. */
  exportChat(id: string, title: string): void;
  /** Opens the chat's own agent options. */
  options(id: string): void;
  /** A chat's row changed elsewhere: read the list again. */
  changed(): void;
  report(error: unknown): void;
}

/** What the project menu does; removal asks first. */
export interface ProjectActions {
  rename(id: string, name: string): void;
  setPinned(id: string, pinned: boolean): void;
  reveal(id: string): void;
  archiveChats(id: string): void;
  remove(id: string, name: string): void;
  /** A named colour, a #hex one, or null for none. */
  setColor(id: string, color: string | null): void;
  /** Null for the application's setting. */
  setPermissionPolicy(id: string, policy: string | null): void;
  setSandboxProfile(id: string, profile: string | null): void;
  /** The project's folder moved: point the project at its new path. */
  relocate(id: string, path: string): void;
  /** The projects in a new order (all ids). */
  reorder(orderedIds: string[]): void;
  /** A chat was imported into a project: list it and show it. */
  openImported(sessionId: string): void;
  report(error: unknown): void;
}

export const PROJECT_COLORS = ['blue', 'green', 'orange', 'purple', 'pink', 'gray'] as const;
export const PERMISSION_TIERS = ['ask', 'accept_edits', 'auto', 'dont_ask', 'always_approve', 'deny'] as const;
export const SANDBOX_PROFILES = ['off', 'read-only', 'workspace', 'devbox', 'strict'] as const;

interface Props {
  projects: Project[];
  sessions: SessionRow[];
  selectedId: string | null;
  unread: string[];
  muted: string[];
  busy: Record<string, TurnMark>;
  planPending: Record<string, boolean>;
  actions: SessionActions;
  onSelect(id: string | null): void;
  /** Null when no folder was chosen. */
  onAddProject(): Promise<AddProjectOutcome | null>;
  onAddProjectPath(path: string): Promise<AddProjectOutcome>;
  onTrustProject(id: string): void;
  onNewChatIn(projectId: string): void;
  onOpenSettings(): void;
  onSearch(): void;
  onCliSessions(): void;
  projectActions: ProjectActions;
}

function projectName(project: Project): string {
  if (project.name) return project.name;
  const path = project.path ?? '';
  return path.split('/').filter(Boolean).pop() ?? project.id;
}

/** Pinned first, then newest first, as the index keeps them. */
function ordered(list: SessionRow[]): SessionRow[] {
  return [...list].sort((a, b) => Number(!!b.pinned) - Number(!!a.pinned) || String(b.updatedAt ?? '').localeCompare(String(a.updatedAt ?? '')));
}

function SessionRow({
  s,
  selected,
  unread,
  muted,
  busy,
  plan,
  actions,
  projects,
  onSelect,
}: {
  s: SessionRow;
  projects: Project[];
  selected: boolean;
  unread: boolean;
  muted: boolean;
  busy: TurnMark | undefined;
  plan: boolean;
  actions: SessionActions;
  onSelect(id: string): void;
}) {
  const t = useT();
  const watchOnly = useWatchOnly();
  const [menu, setMenu] = useState(false);
  const menuButton = useRef<HTMLButtonElement | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [moving, setMoving] = useState(false);
  const title = shownTitle(s.title, t('sidebar.untitledSession'), t('sidebar.newChat'));
  const busyLabel = busy === 'waiting' ? t('chat.state.awaiting_permission') : busy ? t('sidebar.working') : null;

  if (renaming !== null) {
    return (
      <li>
        <form
          className="rename-form"
          onSubmit={(e) => {
            e.preventDefault();
            const next = renaming.trim();
            if (next && next !== s.title) actions.rename(s.id, next);
            setRenaming(null);
          }}
        >
          <input
            autoFocus
            aria-label={t('sidebar.renameLabel')}
            value={renaming}
            onChange={(e) => setRenaming(e.target.value)}
            onKeyDown={(e) => e.key === 'Escape' && setRenaming(null)}
            onBlur={() => setRenaming(null)}
          />
        </form>
      </li>
    );
  }

  return (
    <li className="session-row" data-session-id={s.id}>
      <button
        type="button"
        className={selected ? 'session-item active' : 'session-item'}
        aria-current={selected ? 'true' : undefined}
        onClick={() => onSelect(s.id)}
      >
        {s.pinned && (
          <span role="img" className="muted" aria-label={t('sidebar.pinned')}>
            <IconPin size={12} aria-hidden />
          </span>
        )}
        <span className="session-title" title={title}>
          {title}
        </span>
        {/* the marks are read out with the chat's title, not only shown on a pointer's rest */}
        {busyLabel && <span role="img" className={`dot ${busy === 'waiting' ? 'waiting' : 'busy'}`} title={busyLabel} aria-label={busyLabel} />}
        {plan && <span className="badge small">{t('sidebar.planBadge')}</span>}
        {unread && !selected && <span role="img" className="dot unread" title={t('sidebar.unread')} aria-label={t('sidebar.unread')} />}
      </button>
      <button
        type="button"
        className="icon-button session-menu-button"
        aria-label={t('sidebar.sessionMenu')}
        aria-haspopup="menu"
        aria-expanded={menu}
        ref={menuButton}
        onClick={() => setMenu(!menu)}
      >
        <IconDots size={16} />
      </button>
      {menu && (
        <Popover anchor={menuButton} className="session-menu" label={t('sidebar.chatMenuLabel', { title })} onClose={() => setMenu(false)} onMouseLeave={() => setMenu(false)}>
          {!watchOnly && (
            <button type="button" role="menuitem" onClick={() => (setMenu(false), setRenaming(s.title ?? ''))}>
              <IconPencil size={14} /> {t('sidebar.rename')}
            </button>
          )}
          {hostServes('session_set_pinned') && (
            <button type="button" role="menuitem" onClick={() => (setMenu(false), actions.setPinned(s.id, !s.pinned))}>
              {s.pinned ? <IconPinnedOff size={14} /> : <IconPin size={14} />} {s.pinned ? t('sidebar.unpin') : t('sidebar.pin')}
            </button>
          )}
          <button type="button" role="menuitem" onClick={() => (setMenu(false), actions.setMuted(s.id, !muted))}>
            {muted ? <IconBell size={14} /> : <IconBellOff size={14} />} {muted ? t('sidebar.unmute') : t('sidebar.mute')}
          </button>
          {hostServes('session_fork') && (
            <button type="button" role="menuitem" data-testid="session-fork" onClick={() => (setMenu(false), actions.fork(s.id, title))}>
              <IconGitFork size={14} /> {t('sidebar.fork')}
            </button>
          )}
          {hostServes('session_rewind_points') && (
            <button type="button" role="menuitem" data-testid="session-rewind" onClick={() => (setMenu(false), actions.rewind(s.id))}>
              <IconArrowBackUp size={14} /> {t('sidebar.rewind')}
            </button>
          )}
          <button type="button" role="menuitem" data-testid="session-export" onClick={() => (setMenu(false), actions.exportChat(s.id, title))}>
            <IconDownload size={14} /> {t('sidebar.export')}
          </button>
          {hostServes('session_set_extra_rules') && (
            <button type="button" role="menuitem" data-testid="session-options" onClick={() => (setMenu(false), actions.options(s.id))}>
              <IconAdjustments size={14} /> {t('sidebar.options')}
            </button>
          )}
          <SessionExportItems sessionId={s.id} />
          <SessionMenuExtras session={s} projects={projects} done={() => setMenu(false)} changed={actions.changed} report={actions.report} />
          <button type="button" role="menuitem" onClick={() => (setMenu(false), actions.openWindow(s.id, title))}>
            <IconExternalLink size={14} /> {t('sidebar.openWindow')}
          </button>
          {hostServes('session_move_to_project') && (
            <button type="button" role="menuitem" data-testid="session-move" onClick={() => setMoving(!moving)}>
              <IconFolderSymlink size={14} /> {t('sidebar.moveTo')}
            </button>
          )}
          {moving && (
            <select
              className="form-field"
              aria-label={t('sidebar.moveTo')}
              data-testid="session-move-target"
              value={s.projectId ?? ''}
              onChange={(e) => {
                setMenu(false);
                setMoving(false);
                actions.moveTo(s.id, e.target.value || null);
              }}
            >
              <ProjectChoices projects={projects} />
            </select>
          )}
          {hostServes('session_set_archived') && (
            <button type="button" role="menuitem" onClick={() => (setMenu(false), actions.setArchived(s.id, !s.archived))}>
              <IconArchive size={14} /> {s.archived ? t('sidebar.unarchive') : t('sidebar.archive')}
            </button>
          )}
          {hostServes('session_delete') && (
            <button
              type="button"
              role="menuitem"
              className="danger"
              onClick={() => {
                setMenu(false);
                actions.remove(s.id, title);
              }}
            >
              <IconTrash size={14} /> {t('sidebar.delete')}
            </button>
          )}
        </Popover>
      )}
    </li>
  );
}

function ProjectMenu({ project, actions }: { project: Project; actions: ProjectActions }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [relocating, setRelocating] = useState<string | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [sandboxWizard, setSandboxWizard] = useState(false);
  const name = projectName(project);
  if (relocating !== null) {
    return (
      <form
        className="rename-form"
        onSubmit={(e) => {
          e.preventDefault();
          const next = relocating.trim();
          if (next && next !== project.path) actions.relocate(project.id, next);
          setRelocating(null);
        }}
      >
        <input
          autoFocus
          aria-label={t('sidebar.projectRelocate')}
          data-testid="project-relocate-input"
          value={relocating}
          onChange={(e) => setRelocating(e.target.value)}
          onKeyDown={(e) => e.key === 'Escape' && setRelocating(null)}
        />
        <FolderPickButton onPicked={setRelocating} report={actions.report} />
      </form>
    );
  }
  if (renaming !== null) {
    return (
      <form
        className="rename-form"
        onSubmit={(e) => {
          e.preventDefault();
          const next = renaming.trim();
          if (next && next !== name) actions.rename(project.id, next);
          setRenaming(null);
        }}
      >
        <input
          autoFocus
          aria-label={t('sidebar.projectRename')}
          data-testid="project-rename-input"
          value={renaming}
          onChange={(e) => setRenaming(e.target.value)}
          onKeyDown={(e) => e.key === 'Escape' && setRenaming(null)}
        />
      </form>
    );
  }
  const item = (label: string, run: () => void, testId?: string) => (
    <button
      type="button"
      role="menuitem"
      data-testid={testId}
      onClick={() => {
        setOpen(false);
        run();
      }}
    >
      {label}
    </button>
  );
  const trusted = !!project.trusted;
  // Tier and sandbox apply to trusted projects only; the first option hands back to the app's setting.
  const choice = (
    label: string,
    testId: string,
    current: unknown,
    values: readonly string[],
    text: (v: string) => string,
    pick: (v: string | null) => void,
  ) => {
    const needsTrust = testId !== 'project-color';
    return (
      <label className="menu-choice" title={needsTrust && !trusted ? t('sidebar.projectNeedsTrust') : undefined}>
        <span>{label}</span>
        <select
          className="form-field"
          data-testid={testId}
          disabled={needsTrust && !trusted}
          value={typeof current === 'string' ? current : ''}
          onChange={(e) => {
            setOpen(false);
            pick(e.target.value || null);
          }}
        >
          <option value="">{needsTrust ? t('sidebar.projectAppDefault') : t('projectColor.none')}</option>
          {values.map((v) => (
            <option key={v} value={v}>
              {text(v)}
            </option>
          ))}
        </select>
      </label>
    );
  };
  // every entry changes the project on the host: a page that cannot call that (a phone through
  // the mirror) is not offered the menu
  if (!hostServes('project_rename')) return null;
  return (
    <>
      <button
        type="button"
        className="icon-button small"
        aria-label={t('sidebar.projectMenu', { name })}
        data-testid="project-menu-button"
        aria-haspopup="menu"
        aria-expanded={open}
        ref={button}
        onClick={() => setOpen(!open)}
      >
        <IconDots size={14} />
      </button>
      {open && (
        <Popover anchor={button} className="session-menu project-menu" label={t('sidebar.projectMenu', { name })} testId="project-menu" onClose={() => setOpen(false)}>
          {item(t('sidebar.projectRename'), () => setRenaming(name), 'project-rename')}
          {item(project.pinned ? t('sidebar.unpin') : t('sidebar.pin'), () => actions.setPinned(project.id, !project.pinned), 'project-pin')}
          {item(t('sidebar.projectReveal'), () => actions.reveal(project.id))}
          {!project.sshAlias && item(t('sidebar.projectRelocate'), () => setRelocating(typeof project.path === 'string' ? project.path : ''), 'project-relocate')}
          {item(t('sidebar.projectArchiveChats'), () => actions.archiveChats(project.id), 'project-archive-chats')}
          {typeof project.path === 'string' && !project.sshAlias && (
            <ProjectCliContinue project={project} done={() => setOpen(false)} opened={actions.openImported} report={actions.report} />
          )}
          {typeof project.path === 'string' && !project.sshAlias && item(t('sidebar.projectInspect'), () => setInspecting(true), 'project-inspect')}
          {choice(t('sidebar.projectColor'), 'project-color', project.color, PROJECT_COLORS, (v) => t(`projectColor.${v}` as MessageKey), (v) =>
            actions.setColor(project.id, v),
          )}
          {choice(t('sidebar.projectPermission'), 'project-permission', project.permissionPolicy, PERMISSION_TIERS, (v) => t(`projectTier.${v}` as MessageKey), (v) =>
            actions.setPermissionPolicy(project.id, v),
          )}
          {choice(t('sidebar.projectSandbox'), 'project-sandbox', project.sandboxProfile, SANDBOX_PROFILES, (v) => t(`projectSandbox.${v}` as MessageKey), (v) =>
            actions.setSandboxProfile(project.id, v),
          )}
          {trusted && item(t('sandboxWizard.open'), () => setSandboxWizard(true), 'project-sandbox-wizard')}
          {item(t('sidebar.projectRemove'), () => actions.remove(project.id, name), 'project-remove')}
        </Popover>
      )}
      {inspecting && typeof project.path === 'string' && <ProjectInspectionPanel projectPath={project.path} name={name} trusted={trusted} onClose={() => setInspecting(false)} />}
      {sandboxWizard && (
        <Suspense fallback={null}>
          <SandboxWizard
            name={name}
            current={typeof project.sandboxProfile === 'string' ? project.sandboxProfile : null}
            trusted={trusted}
            onApply={(v) => actions.setSandboxProfile(project.id, v)}
            onClose={() => setSandboxWizard(false)}
          />
        </Suspense>
      )}
    </>
  );
}

export const Sidebar = memo(function Sidebar(props: Props) {
  const { projects, sessions, selectedId, unread, muted, busy, planPending, actions, onSelect } = props;
  const t = useT();
  const watchOnly = useWatchOnly();
  const [showArchived, setShowArchived] = useState(false);
  const adding = useProjectAdding(projects, props.onAddProject, props.onAddProjectPath, props.onNewChatIn);
  const [addingSsh, setAddingSsh] = useState(false);
  const [dragged, setDragged] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const visible = ordered(sessions.filter((s) => !s.archived));
  const archived = ordered(sessions.filter((s) => s.archived));
  const known = new Set(projects.map((p) => p.id));
  const loose = visible.filter((s) => !s.projectId || !known.has(s.projectId));
  // the mirror adds no project: its buttons and its path field are not offered there
  const canAddProjects = hostServes('project_add');

  const row = (s: SessionRow) => (
    <SessionRow
      key={s.id}
      s={s}
      selected={s.id === selectedId}
      unread={unread.includes(s.id)}
      muted={muted.includes(s.id)}
      busy={busy[s.id]}
      plan={!!planPending[s.id]}
      actions={actions}
      projects={projects}
      onSelect={onSelect}
    />
  );

  return (
    <aside className="sidebar" data-testid="sidebar">
      <div className="sidebar-actions">
        {!watchOnly && (
          <button type="button" className="primary" onClick={() => onSelect(null)}>
            {t('sidebar.newChat')}
          </button>
        )}
        {hostServes('sessions_search') && (
          <button type="button" className="secondary" data-testid="sidebar-search" onClick={props.onSearch}>
            {t('search.open')}
          </button>
        )}
      </div>
      <div className="sidebar-scroll">
        <div className="sidebar-heading">
          <span>{t('sidebar.projects')}</span>
          {canAddProjects && (
            <>
              <button type="button" className="link-button" data-testid="sidebar-add-project" onClick={adding.choose}>
                {t('sidebar.addProject')}
              </button>
              <button type="button" className="link-button" data-testid="sidebar-add-ssh-project" onClick={() => setAddingSsh(true)}>
                {t('ssh.add.open')}
              </button>
            </>
          )}
        </div>
        {addingSsh && (
          <Suspense fallback={null}>
            <AddSshProjectDialog
              onClose={() => setAddingSsh(false)}
              onAdded={(p) => props.projectActions.reorder([...projects.map((x) => x.id).filter((id) => id !== p.id), p.id])}
            />
          </Suspense>
        )}
        {canAddProjects && <AddProjectPath adding={adding} />}
        {projects.length === 0 && <p className="muted small">{t('sidebar.noProjects')}</p>}
        {projects.map((project) => {
          const own = visible.filter((s) => s.projectId === project.id);
          return (
            <section
              key={project.id}
              className={`project-group${dropTarget === project.id ? ' drop-target' : ''}${adding.found === project.id ? ' project-found' : ''}`}
              data-project-id={project.id}
              onDragOver={(e) => {
                if (!dragged || dragged === project.id) return;
                e.preventDefault();
                setDropTarget(project.id);
              }}
              onDragLeave={() => setDropTarget((d) => (d === project.id ? null : d))}
              onDrop={(e) => {
                e.preventDefault();
                setDropTarget(null);
                if (dragged && dragged !== project.id) props.projectActions.reorder(movedBefore(projects.map((p) => p.id), dragged, project.id));
                setDragged(null);
              }}
            >
              <div
                className="project-name"
                title={project.path ?? undefined}
                draggable
                data-testid="project-drag-handle"
                onDragStart={(e) => {
                  e.dataTransfer.effectAllowed = 'move';
                  e.dataTransfer.setData('text/plain', project.id);
                  setDragged(project.id);
                }}
                onDragEnd={() => {
                  setDragged(null);
                  setDropTarget(null);
                }}
              >
                <span className="project-dot" style={project.color ? { background: project.color } : undefined} />
                <span className={project.trusted || !hostServes('project_trust') ? 'project-label' : 'project-label beside-action'} title={projectName(project)}>
                  {projectName(project)}
                </span>
                {!watchOnly && (
                  <button
                    type="button"
                    className="icon-button small"
                    aria-label={t('sidebar.newChatIn', { name: projectName(project) })}
                    title={t('sidebar.newChatIn', { name: projectName(project) })}
                    onClick={() => props.onNewChatIn(project.id)}
                  >
                    <IconPlus size={14} />
                  </button>
                )}
                <ProjectMenu project={project} actions={props.projectActions} />
                {project.trusted ? (
                  <span role="img" className="muted" title={t('sidebar.trusted')} aria-label={t('sidebar.trusted')}>
                    <IconShieldCheck size={14} aria-hidden />
                  </span>
                ) : (
                  hostServes('project_trust') && (
                    <button type="button" className="link-button small project-trust" title={t('sidebar.trust')} data-testid="project-trust" onClick={() => props.onTrustProject(project.id)}>
                      {t('sidebar.trust')}
                    </button>
                  )
                )}
              </div>
              <ul>{own.map(row)}</ul>
            </section>
          );
        })}
        {loose.length > 0 && (
          <section className="project-group">
            <div className="sidebar-heading">
              <span>{t('sidebar.chats')}</span>
            </div>
            <ul>{loose.map(row)}</ul>
          </section>
        )}
        {archived.length > 0 && (
          <section className="project-group archived">
            <button type="button" className="link-button small" onClick={() => setShowArchived(!showArchived)}>
              {showArchived ? t('sidebar.hideArchived') : t('sidebar.showArchived', { n: archived.length })}
            </button>
            {showArchived && <ul>{archived.map(row)}</ul>}
          </section>
        )}
      </div>
      <div className="sidebar-footer">
        {hostServes('cli_sessions_list') && (
          <button type="button" className="link-button" data-testid="sidebar-cli-sessions" onClick={props.onCliSessions}>
            {t('cliSessions.open_list')}
          </button>
        )}
        <button type="button" className="link-button" onClick={props.onOpenSettings}>
          {t('sidebar.settings')}
        </button>
      </div>
    </aside>
  );
});

/** The ids with `moved` taken out and put right before `before`. */
export function movedBefore(ids: readonly string[], moved: string, before: string): string[] {
  const rest = ids.filter((id) => id !== moved);
  const at = rest.indexOf(before);
  if (at < 0) return [...ids];
  return [...rest.slice(0, at), moved, ...rest.slice(at)];
}
