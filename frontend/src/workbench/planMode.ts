/** Plan mode reaching the agent: the chat's agent is switched before the message that needs it. */
import { composerPrefsSetMode, sessionConnect, sessionCreate, sessionGetState, type Project } from '../api/session';

export interface PlanTurnDeps {
  /** The viewed chat, none for a new one. */
  sessionId: string | null;
  project: Project | null;
}

/**
 * Makes the chat the one with a live agent and asks that agent for plan mode, so that the next
 * prompt runs in it. A new chat is created first (the host only switches a live chat's agent).
 * Answers the chat's id.
 */
export async function enterPlanTurn({ sessionId, project }: PlanTurnDeps): Promise<string> {
  const projectId = project?.id ?? null;
  const id = sessionId ?? (await sessionCreate(projectId)).id;
  const live = await sessionGetState();
  if (live.sessionId !== id || live.state === 'disconnected' || !live.agentSessionId) {
    await sessionConnect({ sessionId: id, projectPath: project?.path ?? null, sshAlias: typeof project?.sshAlias === 'string' ? project.sshAlias : null });
  }
  await composerPrefsSetMode({ projectId, sessionId: id, mode: 'plan' });
  return id;
}
