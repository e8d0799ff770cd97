import type { Project, SessionMeta } from '../api/session';
import { useT } from '../i18n/react';

interface Props {
  projects: Project[];
  sessions: SessionMeta[];
  selectedId: string | null;
  onSelect(id: string | null): void;
  onAddProject(): void;
  onOpenSettings(): void;
}

function projectName(project: Project): string {
  if (project.name) return project.name;
  const path = project.path ?? '';
  return path.split('/').filter(Boolean).pop() ?? project.id;
}

export function Sidebar({ projects, sessions, selectedId, onSelect, onAddProject, onOpenSettings }: Props) {
  const t = useT();
  const visible = sessions.filter((s) => !s.archived);
  const known = new Set(projects.map((p) => p.id));
  const loose = visible.filter((s) => !s.projectId || !known.has(s.projectId));

  const sessionButton = (s: SessionMeta) => (
    <li key={s.id}>
      <button
        type="button"
        className={s.id === selectedId ? 'session-item active' : 'session-item'}
        aria-current={s.id === selectedId ? 'true' : undefined}
        onClick={() => onSelect(s.id)}
      >
        {s.title?.trim() || t('sidebar.untitledSession')}
      </button>
    </li>
  );

  return (
    <aside className="sidebar" data-testid="sidebar">
      <div className="sidebar-actions">
        <button type="button" className="primary" onClick={() => onSelect(null)}>
          {t('sidebar.newChat')}
        </button>
      </div>
      <div className="sidebar-scroll">
        <div className="sidebar-heading">
          <span>{t('sidebar.projects')}</span>
          <button type="button" className="link-button" onClick={onAddProject}>
            {t('sidebar.addProject')}
          </button>
        </div>
        {projects.length === 0 && <p className="muted small">{t('sidebar.noProjects')}</p>}
        {projects.map((project) => {
          const own = visible.filter((s) => s.projectId === project.id);
          return (
            <section key={project.id} className="project-group">
              <div className="project-name" title={project.path ?? undefined}>
                <span className="project-dot" style={project.color ? { background: project.color } : undefined} />
                {projectName(project)}
              </div>
              <ul>{own.map(sessionButton)}</ul>
            </section>
          );
        })}
        {loose.length > 0 && (
          <section className="project-group">
            <div className="sidebar-heading">
              <span>{t('sidebar.chats')}</span>
            </div>
            <ul>{loose.map(sessionButton)}</ul>
          </section>
        )}
      </div>
      <div className="sidebar-footer">
        <button type="button" className="link-button" onClick={onOpenSettings}>
          {t('sidebar.settings')}
        </button>
      </div>
    </aside>
  );
}
