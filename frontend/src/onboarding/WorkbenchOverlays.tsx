import type { Project, SessionMeta } from '../api/session';

/** What the workbench shows over everything: the tour, the release notes and the command palette. */
export function WorkbenchOverlays(props: {
  sessions: readonly SessionMeta[];
  projects: readonly Project[];
  open(sessionId: string): void;
  navigate(hash: string): void;
}) {
  void props;
  return null;
}
