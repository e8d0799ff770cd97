import type { Project } from '../api/session';

/** The side workbench beside the chat: the project's resources, files and plan. */
export function SideWorkbench(props: { sessionId: string | null; project: Project | null }) {
  void props;
  return null;
}
