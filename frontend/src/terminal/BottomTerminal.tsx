import type { Project } from '../api/session';

/** The terminal tabs at the bottom of the workbench. */
export function BottomTerminal(props: { sessionId: string | null; project: Project | null }) {
  void props;
  return null;
}
