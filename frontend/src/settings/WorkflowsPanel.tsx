import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useState } from 'react';
import { listen, type InvokeArgs } from '../host';
import {
  RUN_PROGRESS_EVENT,
  appendProgress,
  reasonText,
  secondsText,
  
  type WorkflowRunProgress,
  OUTPUT_BLOCK,
} from './memoryWorkflows';
import type { WorkflowRunResult } from '../host/contract';
import { CreateOutcome, useCreateFile } from './CreateOutcome';
import { ProjectPicker } from '../ui/ProjectPicker';
import { useLoaded } from '../ui/useLoaded';
import { workflowsList, workflowsRun } from '../api/agentOptions';
import { hintSize } from '../ui/hintSize';

/** The workflows the agent finds, a form that writes a new one from the template, and headless runs with live progress. */
export function WorkflowsPanel() {
  const t = useT();
  const [project, setProject] = useState('');
  const { data: listing, error, reload } = useLoaded(workflowsList, project ? { projectPath: project } : {});

  return (
    <div className="workflows" data-testid="workflows-panel">
      <h4>{t('settings.agentOptions.workflowsEnabled')}</h4>
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('workflows.project')} <ProjectPicker value={project} onChange={setProject} none={t('workflows.noProject')} testId="workflows-project" />
      </label>
      {error && <p className="error" role="alert">{error}</p>}
      {listing && listing.workflows.length === 0 && (
        <p className="muted" data-testid="workflows-none">
          {t('workflows.none')} <code>{listing.userDir}</code>
          {listing.projectDir ? <> · <code>{listing.projectDir}</code></> : null}
        </p>
      )}
      {listing && listing.workflows.length > 0 && (
        <ul data-testid="workflows-list">
          {listing.workflows.map((w) => (
            <WorkflowRow key={`${w.scope}:${w.name}`} name={w.name} scope={w.scope} path={w.path} project={project} />
          ))}
        </ul>
      )}
      {listing && (
        <p className="muted">
          {t('workflows.skill')} <code>{listing.createWorkflowSkill}</code>
        </p>
      )}
      <CreateWorkflowForm project={project} onCreated={reload} />
    </div>
  );
}

function WorkflowRow({ name, scope, path, project }: { name: string; scope: string; path: string; project: string }) {
  const t = useT();
  const [mode, setMode] = useState<'validate' | 'launch'>('validate');
  const [running, setRunning] = useState(false);
  const [lines, setLines] = useState<WorkflowRunProgress[]>([]);
  const [result, setResult] = useState<WorkflowRunResult | null>(null);
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    setRunning(true);
    setLines([]);
    setResult(null);
    setError(null);
    const stop = listen(RUN_PROGRESS_EVENT, (event) =>
      setLines((current) => appendProgress(current, event, { workflowName: name, mode })),
    );
    try {
      setResult(await workflowsRun(project ? { name, mode, projectPath: project } : { name, mode }));
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      stop();
      setRunning(false);
    }
  };

  return (
    <li data-testid="workflow-row" data-name={name}>
      <strong>{name}</strong> <span className="muted">({scope})</span> <code className="muted">{path}</code>{' '}
      <select value={mode} disabled={running} data-testid="workflow-mode" onChange={(e) => setMode(e.currentTarget.value as 'validate' | 'launch')}>
        <option value="validate">{t('workflows.check')}</option>
        <option value="launch">{t('workflows.run')}</option>
      </select>{' '}
      <button type="button" disabled={running} data-testid="workflow-run" onClick={() => void run()}>
        {running ? t('workflows.running') : mode === 'launch' ? t('workflows.run') : t('workflows.check')}
      </button>
      {lines.length > 0 && (
        <pre className="workflow-progress" style={OUTPUT_BLOCK} data-testid="workflow-progress">
          {lines.map((l) => `${l.kind === 'status' ? '» ' : ''}${l.line}`).join('\n')}
        </pre>
      )}
      {error && <p className="error" role="alert">{error}</p>}
      {result && (
        <div data-testid="workflow-result" data-reason={result.reason}>
          <p className={result.ok ? 'muted' : 'error'}>
            {reasonText(t, result.reason)} ({secondsText(result.durationMs)})
          </p>
          {result.log && <pre style={OUTPUT_BLOCK}>{result.log}</pre>}
          {result.truncated && <p className="muted">{t('workflows.cut')}</p>}
        </div>
      )}
    </li>
  );
}

function CreateWorkflowForm({ project, onCreated }: { project: string; onCreated: () => void }) {
  const t = useT();
  const [name, setName] = useState('');
  const [inProject, setInProject] = useState(false);
  const [force, setForce] = useState(false);
  const { created, error, create: write } = useCreateFile('workflows_create', onCreated);
  const create = () => {
    const args: InvokeArgs<'workflows_create'> = { name, force, scope: inProject ? 'project' : 'user' };
    if (inProject) args.projectPath = project;
    return write(args);
  };
  return (
    <form
      className="workflow-create"
      onSubmit={(e) => {
        e.preventDefault();
        void create();
      }}
    >
      <input
        data-testid="workflow-name"
        placeholder={t('workflows.newName')}
        size={hintSize(t('workflows.newName'))}
        value={name}
        onChange={(e) => setName(e.currentTarget.value)}
      />{' '}
      <label>
        <input type="checkbox" checked={inProject} disabled={project === ''} onChange={(e) => setInProject(e.currentTarget.checked)} /> {t('workflows.inProject')}
      </label>{' '}
      <label>
        <input type="checkbox" checked={force} data-testid="workflow-force" onChange={(e) => setForce(e.currentTarget.checked)} /> {t('customAgent.replace')}
      </label>{' '}
      <button type="submit" data-testid="workflow-create">
        {t('workflows.create')}
      </button>
      <CreateOutcome created={created} error={error} testId="workflow" />
    </form>
  );
}
