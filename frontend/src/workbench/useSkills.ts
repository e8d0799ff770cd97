/** The slash menu's skills of the viewed chat's project, read again when the project or a skill changes. */
import { useCallback, useEffect, useState } from 'react';
import { skillsList, type Project } from '../api/session';
import { useT } from '../i18n/react';
import { skillEntries, type SlashEntry } from '../ui/slash';

// read again whenever the project's row changes (trusted, moved), as the host may list others then
export function useSkills(project: Project | null, ready: boolean) {
  const t = useT();
  const [skills, setSkills] = useState<SlashEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [revision, setRevision] = useState(0);
  useEffect(() => {
    if (!ready) return;
    skillsList(project?.path ?? null, typeof project?.sshAlias === 'string' && project.sshAlias ? project.sshAlias : null)
      .then(
        (rows) => setSkills(skillEntries(rows, (n) => t('slash.skillCount', { n }))),
        () => setSkills([]),
      )
      .finally(() => setLoading(false));
  }, [project, ready, revision, t]);
  /** Reads the list again (a tool that changed a skill ran). */
  const reload = useCallback(() => setRevision((n) => n + 1), []);
  return { skills, loading, reload };
}
