import { useT } from '../i18n/react';
import { useEffect, useState } from 'react';
import { projectsList, type Project } from '../api/session';

/** Local project folders, for the folder choices of the memory and run forms. */
async function localProjects(): Promise<{ id: string; name: string; path: string; trusted: boolean }[]> {
  let rows: Project[] = [];
  try {
    rows = await projectsList();
  } catch {
    return [];
  }
  return rows
    .filter((p) => typeof p.path === 'string' && p.path !== '' && !p.sshAlias)
    .map((p) => ({ id: p.id, name: p.name ?? (p.path as string), path: p.path as string, trusted: p.trusted === true }));
}

type LocalProject = Awaited<ReturnType<typeof localProjects>>[number];

/** The local projects, loaded once for the folder choices of a form. */
export function useLocalProjects(): LocalProject[] {
  const [projects, setProjects] = useState<LocalProject[]>([]);
  useEffect(() => {
    let live = true;
    void localProjects().then((rows) => live && setProjects(rows));
    return () => {
      live = false;
    };
  }, []);
  return projects;
}

/** A project folder choice; the empty choice is labelled by `none`. */
export function ProjectPicker({
  value,
  onChange,
  none,
  testId,
  trustedOnly = false,
}: {
  value: string;
  onChange: (path: string) => void;
  none: string;
  testId: string;
  trustedOnly?: boolean;
}) {
  const t = useT();
  const projects = useLocalProjects().filter((p) => !trustedOnly || p.trusted);
  return (
    <select data-testid={testId} value={value} onChange={(e) => onChange(e.currentTarget.value)}>
      <option value="">{none}</option>
      {projects.map((p) => (
        <option key={p.id} value={p.path}>
          {p.name}
          {p.trusted ? '' : ` (${t('inspection.trust.no')})`}
        </option>
      ))}
    </select>
  );
}
