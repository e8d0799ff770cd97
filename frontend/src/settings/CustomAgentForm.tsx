import { useT } from '../i18n/react';
import { useState } from 'react';
import type { InvokeArgs } from '../host';
import { CreateOutcome, useCreateFile } from './CreateOutcome';
import { useLoaded } from '../ui/useLoaded';
import { ProjectPicker } from '../ui/ProjectPicker';
import { agentsList } from '../api/agentOptions';

/** Writes a custom agent definition from the template, for the user or for one project. */
export function CustomAgentForm() {
  const t = useT();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [project, setProject] = useState('');
  const [force, setForce] = useState(false);
  const { data: listing, reload } = useLoaded(agentsList, project ? { projectPath: project } : {});
  const { created, error, create: write } = useCreateFile('agents_scaffold', reload);
  const create = () => {
    const args: InvokeArgs<'agents_scaffold'> = { name, force, scope: project ? 'project' : 'user' };
    if (project) args.projectPath = project;
    if (description.trim() !== '') args.description = description;
    return write(args);
  };
  return (
    <form
      className="custom-agent"
      data-testid="custom-agent-form"
      onSubmit={(e) => {
        e.preventDefault();
        void create();
      }}
    >
      <h4>{t('customAgent.title')}</h4>
      <p className="muted">{t('customAgent.intro')}</p>
      {listing && listing.agents.length > 0 && (
        <ul data-testid="custom-agents-list">
          {listing.agents.map((a) => (
            <li key={a.path} data-testid="custom-agent" data-name={a.name}>
              <strong>{a.name}</strong> <span className="muted">({a.scope})</span>
              {a.description && <> — {a.description}</>}
            </li>
          ))}
        </ul>
      )}
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('customAgent.name')} <input data-testid="agent-name" value={name} onChange={(e) => setName(e.currentTarget.value)} />
      </label>
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('customAgent.when')} <input data-testid="agent-description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} />
      </label>
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('customAgent.for')} <ProjectPicker value={project} onChange={setProject} none={t('customAgent.forMe')} testId="agent-project" />
      </label>
      <label style={{ display: 'block', margin: '8px 0' }}>
        <input type="checkbox" checked={force} onChange={(e) => setForce(e.currentTarget.checked)} /> {t('customAgent.replace')}
      </label>
      <button type="submit" data-testid="agent-create">
        {t('customAgent.create')}
      </button>
      <CreateOutcome created={created} error={error} testId="agent" />
    </form>
  );
}
