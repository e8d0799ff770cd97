import type { MessageKey } from '../i18n/en';
import type { Translate } from '../i18n/catalogue';
import type { HostEvents, MemoryEntry } from '../host/contract';

export type WorkflowRunProgress = HostEvents['workflows://run-progress'];

export const RUN_PROGRESS_EVENT = 'workflows://run-progress';

// the reasons a run reports, each with its words under `workflows.reason.<reason>`
const REASONS = new Set(['ok', 'nonzero_exit', 'invalid_name', 'cli_missing', 'spawn_failed', 'timeout', 'empty', 'empty_prompt', 'empty_path', 'path_missing', 'untrusted_project']);

/** What a run's reason means for the user; unknown reasons are shown as they are. */
export function reasonText(t: (key: MessageKey) => string, reason: string | null): string {
  const known = reason ?? 'ok';
  return REASONS.has(known) ? t(`workflows.reason.${known}` as MessageKey) : known;
}

/** A run's duration in seconds, to a tenth. */
export function secondsText(ms: number): string {
  return `${Math.round(ms / 100) / 10} s`;
}

/** A byte size as people read it. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const MEMORY_KINDS = ['global', 'workspace', 'index', 'session', 'other'] as const;

/** What a memory file is (the host's kind of it), in the reader's words; a kind the page does not know as it came. */
export function kindText(t: Translate, kind: string): string {
  return (MEMORY_KINDS as readonly string[]).includes(kind) ? t(`memory.kind.${kind as (typeof MEMORY_KINDS)[number]}`) : kind;
}

/** Index databases are the agent's own and are not opened by the page. */
export function isIndexEntry(entry: Pick<MemoryEntry, 'kind'>): boolean {
  return entry.kind === 'index';
}

/** A run's progress lines as they arrive: only this run's, the newest last, at most `max`. */
export function appendProgress(
  lines: WorkflowRunProgress[],
  event: WorkflowRunProgress,
  run: { workflowName: string; mode: string },
  max = 200,
): WorkflowRunProgress[] {
  if (event.workflowName !== run.workflowName || event.mode !== run.mode) return lines;
  const next = [...lines, event];
  return next.length > max ? next.slice(next.length - max) : next;
}

/** Program output and file previews: wrapped, and scrolled when long. */
export const OUTPUT_BLOCK = { whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', maxHeight: '16em', overflow: 'auto' } as const;
