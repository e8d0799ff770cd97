import type { Project } from '../api/session';

/** The side browser beside the chat, with its downloads. */
export function SideBrowserPanel(_props: { sessionId: string | null; project: Project | null }) {
  return null;
}
