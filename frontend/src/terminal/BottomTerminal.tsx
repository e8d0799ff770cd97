import type { Project } from '../api/session';

/** The terminal tabs at the bottom of the workbench. */
export function BottomTerminal(_props: { sessionId: string | null; project: Project | null }) {
  return null;
}
