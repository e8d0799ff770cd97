import { useEffect, useState } from 'react';
import type { Project } from '../api/session';
import { useT } from '../i18n/react';
import { cliSessionContinueCwd, cliSessionFindLatestForCwd } from '../api/sessionApi';
import type { CliSessionRow } from '../host/contract';

interface Props {
  project: Project;
  done(): void;
  opened(sessionId: string): void;
  report(error: unknown): void;
}

/** The project menu's entry that takes up the agent CLI's newest session of the project's folder. */
export function ProjectCliContinue({ project, done, opened, report }: Props) {
  const t = useT();
  const path = typeof project.path === 'string' ? project.path : '';
  const [latest, setLatest] = useState<CliSessionRow | null | undefined>(undefined);
  useEffect(() => {
    let gone = false;
    cliSessionFindLatestForCwd({ projectPath: path }).then(
      (row) => !gone && setLatest(row),
      () => !gone && setLatest(null),
    );
    return () => {
      gone = true;
    };
  }, [path]);
  const go = () => {
    done();
    cliSessionContinueCwd({ projectPath: path, projectId: project.id }).then(
      (row) => (row ? opened(row.id) : report(new Error(t('controls.noCliSession')))),
      report,
    );
  };
  return (
    <button
      type="button"
      role="menuitem"
      data-testid="project-cli-continue"
      disabled={!latest}
      title={latest ? (latest.title ?? latest.agentSessionId) : undefined}
      onClick={go}
    >
      {latest === undefined ? t('controls.lookingForCliSession') : latest ? t('controls.continueCliSession', { title: latest.title || latest.agentSessionId }) : t('controls.noCliSession')}
    </button>
  );
}
