import { IconCalendarTime, IconFolderShare, IconPlugConnectedX } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import type { HostCall } from '../api/call';
import { sessionGetState, sessionMenuCommand, type Project, type SessionMenuCommand, type SessionRow } from '../api/session';
import { hostServes } from '../host';
import { useT } from '../i18n/react';
import { canDisconnect, type LiveState } from './model';

interface Props {
  session: SessionRow;
  projects: Project[];
  /** Closes the menu. */
  done(): void;
  /** The chat's row changed: read the list again. */
  changed(): void;
  report(error: unknown): void;
}

/** The options of a select that puts a chat somewhere: the general workspace, then each project. */
export function ProjectChoices({ projects }: { projects: Project[] }) {
  const t = useT();
  return (
    <>
      <option value="">{t('sidebar.generalWorkspace')}</option>
      {projects.map((p) => (
        <option key={p.id} value={p.id}>
          {p.name || p.path || p.id}
        </option>
      ))}
    </>
  );
}

/** The chat menu's entries for its agent's link, its automation mark and filing it elsewhere. */
export function SessionMenuExtras({ session, projects, done, changed, report }: Props) {
  const t = useT();
  const [live, setLive] = useState<LiveState | null>(null);
  const [filing, setFiling] = useState(false);
  useEffect(() => {
    let gone = false;
    sessionGetState().then(
      (s) => !gone && setLive(s),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, []);
  const run = (call: HostCall<SessionMenuCommand>) => {
    done();
    void sessionMenuCommand(...call).then(changed, report);
  };
  const scheduled = session.scheduled === true;
  return (
    <>
      {canDisconnect(live, session.id) && hostServes('session_disconnect') && (
        <button type="button" role="menuitem" data-testid="session-disconnect" onClick={() => run(['session_disconnect', {}])}>
          <IconPlugConnectedX size={14} /> {t('controls.disconnect')}
        </button>
      )}
      {hostServes('session_set_scheduled') && (
        <button type="button" role="menuitem" data-testid="session-scheduled" onClick={() => run(['session_set_scheduled', { id: session.id, scheduled: !scheduled }])}>
          <IconCalendarTime size={14} /> {scheduled ? t('controls.unmarkScheduled') : t('controls.markScheduled')}
        </button>
      )}
      {hostServes('session_set_project') && (
        <button type="button" role="menuitem" data-testid="session-file-under" onClick={() => setFiling(!filing)}>
          <IconFolderShare size={14} /> {t('controls.fileUnder')}
        </button>
      )}
      {filing && (
        <select
          className="form-field"
          aria-label={t('controls.fileUnder')}
          title={t('controls.fileUnderHint')}
          data-testid="session-file-under-target"
          value={session.projectId ?? ''}
          onChange={(e) => run(['session_set_project', { id: session.id, projectId: e.target.value || null }])}
        >
          <ProjectChoices projects={projects} />
        </select>
      )}
    </>
  );
}
