import type { Project } from '../api/session';

interface Props {
  sessionId: string | null;
  project: Project | null;
}

/** The git panel beside the chat (changes, pull requests, worktrees) of the shown chat's project. */
export function GitPanel({ sessionId, project }: Props) {
  void sessionId;
  void project;
  return null;
}
