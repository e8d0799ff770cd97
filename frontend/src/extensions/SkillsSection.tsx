import { errorText } from '../host/errors';
import { useEffect, useState } from 'react';
import { projectsList } from '../api/session';
import { useT } from '../i18n/react';
import { ExtensionsSummary } from '../controls/ExtensionsExtras';
import { useLoaded } from '../ui/useLoaded';
import { SkillEditor } from './SkillEditor';
import { createFailureText, disabledNames, editableIn, listArgs, sourceWord, type PickedProject } from './skillsModel';
import { extensionsEnableAllSkills, extensionsSetSkill, skillCreate, skillsCompatSet, skillsListing } from '../api/extensions';

/** Every project, local or on an SSH host, for the Skills tab's choice. */
function useProjects(): PickedProject[] {
  const [rows, setRows] = useState<PickedProject[]>([]);
  useEffect(() => {
    let live = true;
    projectsList().then(
      (list) =>
        live &&
        setRows(
          list
            .filter((p) => typeof p.path === 'string' && p.path !== '')
            .map((p) => ({
              id: p.id,
              name: p.name ?? (p.path as string),
              path: p.path as string,
              sshAlias: typeof p.sshAlias === 'string' && p.sshAlias.trim() !== '' ? p.sshAlias : null,
            })),
        ),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return rows;
}

/** Settings › Extensions › Skills: the agent's and the project's skills with their switches. */
export function SkillsSection() {
  const t = useT();
  const projects = useProjects();
  const [projectId, setProjectId] = useState('');
  const project = projects.find((p) => p.id === projectId) ?? null;
  const { data, error: loadError, reload } = useLoaded(skillsListing, listArgs(project));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);

  const change = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      reload();
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const skills = data?.skills ?? [];
  const roots = data?.skillRoots ?? [];
  const off = disabledNames(skills);
  const compat = data?.discoverExternal;
  const local = !project?.sshAlias;
  const projectPath = project && local ? project.path : null;

  return (
    <section className="skills-section" data-testid="skills-section">
      <h4>{t('skills.title')}</h4>
      <p className="muted">{t('skills.intro')}</p>
      <ExtensionsSummary projectPath={projectPath} stamp={data} />
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('skills.project')}{' '}
        <select data-testid="skills-project" value={projectId} onChange={(e) => setProjectId(e.currentTarget.value)}>
          <option value="">{t('skills.project.none')}</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.sshAlias ? t('skills.project.remote', { name: p.name, host: p.sshAlias }) : p.name}
            </option>
          ))}
        </select>
      </label>
      {(error ?? loadError) && (
        <p className="error" role="alert" data-testid="skills-error">
          {error ?? loadError}
        </p>
      )}
      {data?.error && (
        <p className="muted" data-testid="skills-inspect-error">
          {t('skills.inspectError', { error: data.error })}
        </p>
      )}
      {compat && (
        <label className="skills-compat" style={{ display: 'block', margin: '8px 0' }}>
          <input
            type="checkbox"
            role="switch"
            data-testid="skills-external"
            checked={compat.appPref}
            disabled={busy}
            onChange={(e) => {
              const enabled = e.currentTarget.checked;
              void change(() => skillsCompatSet({ enabled }));
            }}
          />{' '}
          {t('skills.external')}
          {compat.hiddenCount > 0 && (
            <span className="muted" data-testid="skills-hidden">
              {' '}
              {t('skills.hidden', { n: compat.hiddenCount })}
            </span>
          )}
          {!compat.writable && <span className="muted"> {t('skills.externalShared')}</span>}
        </label>
      )}
      {!data && !loadError && <p className="muted">{t('skills.loading')}</p>}
      {data && skills.length === 0 && <p className="muted">{t('skills.empty')}</p>}
      {skills.length > 0 && (
        <table className="skills-table" data-testid="skills-list">
          <thead>
            <tr>
              <th>{t('skills.col.name')}</th>
              <th>{t('skills.col.description')}</th>
              <th>{t('skills.col.source')}</th>
              <th>{t('skills.col.plugin')}</th>
              <th>{t('skills.col.path')}</th>
              <th>{t('skills.col.on')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {skills.map((s) => (
              <tr key={s.name} data-testid="skill-row" data-name={s.name} data-source={s.source}>
                <td>
                  <code>{s.name}</code>
                </td>
                <td>{s.description}</td>
                <td>{sourceWord(t, s.source)}</td>
                <td>{s.pluginName ?? ''}</td>
                <td>
                  <code className="small">{s.path ?? ''}</code>
                </td>
                <td>
                  <input
                    type="checkbox"
                    role="switch"
                    aria-label={s.name}
                    data-testid="skill-switch"
                    checked={s.enabled}
                    disabled={busy}
                    onChange={(e) => {
                      const enabled = e.currentTarget.checked;
                      void change(() => extensionsSetSkill({ name: s.name, enabled }));
                    }}
                  />
                </td>
                <td>
                  {local && editableIn(s.path, roots) && (
                    <button type="button" data-testid="skill-edit" onClick={() => setEditing(s.path)}>
                      {t('skills.edit')}
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {off.length > 0 && (
        <button type="button" disabled={busy} data-testid="skills-enable-all" onClick={() => void change(() => extensionsEnableAllSkills({ names: off }))}>
          {t('skills.enableAll')}
        </button>
      )}
      {local && (
        <NewSkill
          projectPath={projectPath}
          busy={busy}
          onCreated={(path) => {
            reload();
            setEditing(path);
          }}
        />
      )}
      {editing && <SkillEditor path={editing} projectPath={projectPath} onClose={() => (setEditing(null), reload())} />}
      {roots.length > 0 && (
        <details data-testid="skills-roots">
          <summary>{t('skills.roots')}</summary>
          <ul>
            {roots.map((r) => (
              <li key={r}>
                <code>{r}</code>
              </li>
            ))}
          </ul>
        </details>
      )}
    </section>
  );
}

function NewSkill({ projectPath, busy, onCreated }: { projectPath: string | null; busy: boolean; onCreated: (path: string) => void }) {
  const t = useT();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [scope, setScope] = useState<'user' | 'project'>('user');
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);

  const submit = async () => {
    setError(null);
    setNote(null);
    try {
      const made = await skillCreate({
        name,
        description,
        scope: projectPath ? scope : 'user',
        projectPath,
      });
      if (made.alreadyExisted) setNote(t('skills.new.exists', { name: made.name }));
      setName('');
      setDescription('');
      onCreated(made.path);
    } catch (e: unknown) {
      setError(createFailureText(t, errorText(e)));
    }
  };

  return (
    <form
      className="skills-new"
      data-testid="skills-new-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h5>{t('skills.new.title')}</h5>
      <label style={{ display: 'block', margin: '6px 0' }}>
        {t('skills.new.name')} <input data-testid="skills-new-name" value={name} onChange={(e) => setName(e.currentTarget.value)} />
      </label>
      <label style={{ display: 'block', margin: '6px 0' }}>
        {t('skills.new.description')}
        <br />
        <textarea data-testid="skills-new-description" rows={2} value={description} onChange={(e) => setDescription(e.currentTarget.value)} />
      </label>
      {projectPath && (
        <label style={{ display: 'block', margin: '6px 0' }}>
          {t('skills.new.scope')}{' '}
          <select data-testid="skills-new-scope" value={scope} onChange={(e) => setScope(e.currentTarget.value as 'user' | 'project')}>
            <option value="user">{t('skills.new.scope.user')}</option>
            <option value="project">{t('skills.new.scope.project')}</option>
          </select>
        </label>
      )}
      {error && (
        <p className="error" role="alert" data-testid="skills-new-error">
          {error}
        </p>
      )}
      {note && <p className="muted">{note}</p>}
      <button type="submit" disabled={busy || name.trim() === ''} data-testid="skills-new-submit">
        {t('skills.new.submit')}
      </button>
    </form>
  );
}
