import type { Project } from '../api/session';

/** The evidence panel beside the chat. */
export function EvidencePanel(props: { sessionId: string | null; project: Project | null }) {
  void props;
  return null;
}
