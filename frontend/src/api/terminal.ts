/** The host's terminal commands. */
import { invoke } from '../host';

export function spawnTerminal(input: { projectPath: string | null; sshAlias: string | null; cols: number; rows: number }) {
  return invoke('terminal_pty_spawn', input);
}

export const writeTerminal = (sessionId: string, data: string) => invoke('terminal_pty_write', { sessionId, data });

export const resizeTerminal = (sessionId: string, cols: number, rows: number) =>
  invoke('terminal_pty_resize', { sessionId, cols, rows });

export const killTerminal = (sessionId: string) => invoke('terminal_pty_kill', { sessionId });
