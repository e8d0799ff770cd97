import type { Project } from '../api/session';

/** The side browser beside the chat, with its downloads. */
export function SideBrowserPanel(props: { sessionId: string | null; project: Project | null }) {
  void props;
  return null;
}
