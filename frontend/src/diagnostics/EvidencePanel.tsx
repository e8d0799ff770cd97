import type { Project } from '../api/session';

/** The evidence panel beside the chat. */
export function EvidencePanel(_props: { sessionId: string | null; project: Project | null }) {
  return null;
}
