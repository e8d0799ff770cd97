import { useCallback, useEffect, useRef, useState } from 'react';
import type { Project } from '../api/session';
import { useT } from '../i18n/react';
import { noteFor, spoken, type AddProjectNote, type AddProjectOutcome } from './projectAdd';

export interface ProjectAdding {
  note: AddProjectNote | null;
  /** The listed project the last add found already there, shown marked. */
  found: string | null;
  /** Opens the folder chooser and adds the folder chosen there. */
  choose(): void;
  /** The typed path's add; whether it went through. */
  submit(path: string): Promise<boolean>;
  clear(): void;
}

/**
 * The sidebar's adds of a project: the note the last one left, and the project it concerns
 * brought into view. The chat shown next is one of that project (`openChatIn`: its chat that
 * nothing was sent to yet, else a new one), so that the first message typed after the add runs
 * in its folder, with its Git and Files panels beside it.
 */
export function useProjectAdding(
  projects: Project[],
  onChoose: () => Promise<AddProjectOutcome | null>,
  onPath: (path: string) => Promise<AddProjectOutcome>,
  openChatIn: (projectId: string) => unknown,
): ProjectAdding {
  const [note, setNote] = useState<AddProjectNote | null>(null);
  // a fresh object per add, so that the same project found twice is brought into view twice
  const [target, setTarget] = useState<{ id: string } | null>(null);
  const scrolled = useRef<{ id: string } | null>(null);

  const settle = useCallback(
    (outcome: AddProjectOutcome | null, before: ReadonlySet<string>) => {
      if (!outcome) return false;
      setNote(noteFor(outcome, before));
      if (outcome.ok) {
        setTarget({ id: outcome.project.id });
        void openChatIn(outcome.project.id);
      }
      return outcome.ok;
    },
    [openChatIn],
  );
  const choose = useCallback(() => {
    const before = new Set(projects.map((p) => p.id));
    void onChoose().then((outcome) => settle(outcome, before));
  }, [onChoose, projects, settle]);
  const submit = useCallback(
    (path: string) => {
      const before = new Set(projects.map((p) => p.id));
      return onPath(path).then((outcome) => settle(outcome, before));
    },
    [onPath, projects, settle],
  );

  // the project concerned scrolls into view once the reloaded list shows it
  useEffect(() => {
    if (!target || scrolled.current === target) return;
    const group = [...document.querySelectorAll<HTMLElement>('[data-project-id]')].find((el) => el.dataset.projectId === target.id);
    if (!group) return;
    scrolled.current = target;
    group.scrollIntoView?.({ block: 'nearest' });
  }, [target, projects]);

  const clear = useCallback(() => setNote(null), []);
  return { note, found: note?.kind === 'listed' ? (note.projectId ?? null) : null, choose, submit, clear };
}

/** The sidebar's field that adds a project by its path; the text stays until an add takes it. */
export function AddProjectPath({ adding }: { adding: ProjectAdding }) {
  const t = useT();
  const [path, setPath] = useState('');
  const { note } = adding;
  return (
    <>
      <form
        className="add-path"
        onSubmit={(e) => {
          e.preventDefault();
          const typed = path.trim();
          if (!typed) return;
          void adding.submit(typed).then((ok) => ok && setPath((now) => (now.trim() === typed ? '' : now)));
        }}
      >
        <input
          aria-label={t('sidebar.addPathLabel')}
          aria-invalid={note?.kind === 'refused' || undefined}
          placeholder="/path/to/project"
          value={path}
          onChange={(e) => {
            setPath(e.target.value);
            adding.clear();
          }}
        />
        <button type="submit" className="link-button" disabled={!path.trim()}>
          {t('sidebar.addPath')}
        </button>
      </form>
      {note && (
        <p
          className={`add-path-note small${note.kind === 'refused' ? ' form-error' : ' muted'}`}
          role={note.kind === 'refused' ? 'alert' : 'status'}
          data-testid="project-add-message"
        >
          {spoken(t, note.words)}
        </p>
      )}
    </>
  );
}
