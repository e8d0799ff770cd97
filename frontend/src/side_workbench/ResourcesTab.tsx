/** The project's resources: where it lives, its agent rules, its documents and its build files, each opening in the files tab. */
import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { resourceGroup, type DirEntry, type ResourceGroup } from './fileKinds';
import { listDir } from '../api/files';

const GROUPS: ResourceGroup[] = ['rules', 'docs', 'config'];

export default function ResourcesTab(props: { projectPath: string; projectName: string; onOpen: (relative: string) => void }) {
  const { projectPath, projectName, onOpen } = props;
  const t = useT();
  const [entries, setEntries] = useState<DirEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    listDir(projectPath, '').then(
      (list) => !cancelled && setEntries(list.filter((e) => !e.isDir)),
      (e: unknown) => !cancelled && setError(errorText(e)),
    );
    return () => {
      cancelled = true;
    };
  }, [projectPath]);
  return (
    <div className="side-body side-resources" data-testid="side-resources">
      <dl className="side-facts">
        <dt>{t('side.resources.project')}</dt>
        <dd>{projectName || projectPath.slice(projectPath.lastIndexOf('/') + 1)}</dd>
        <dt>{t('side.resources.folder')}</dt>
        <dd className="side-path">{projectPath}</dd>
      </dl>
      {error && <p className="side-error" role="alert">{error}</p>}
      {!entries && !error && <p className="side-muted">{t('side.loading')}</p>}
      {entries &&
        GROUPS.map((group) => {
          const files = entries.filter((e) => resourceGroup(e.name) === group);
          return (
            <section key={group}>
              <h4>{t(`side.resources.${group}`)}</h4>
              {files.length === 0 ? (
                <p className="side-muted">{t(`side.resources.${group}None`)}</p>
              ) : (
                <ul className="side-list">
                  {files.map((f) => (
                    <li key={f.relativePath}>
                      <button type="button" className="link-button" onClick={() => onOpen(f.relativePath)}>
                        {f.name}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </section>
          );
        })}
    </div>
  );
}
