/** The agent-home option views as the settings pages use them. */

export interface ConfigViewHeader {
  path: string;
  vorrelHome: string;
  mode: 'shared' | 'independent';
  writable: boolean;
  fileExists: boolean;
}

export interface AgentConfigEditView extends ConfigViewHeader {
  permissionMode: string | null;
  yolo: boolean | null;
  subagentsEnabled: boolean | null;
  memoryEnabled: boolean | null;
  workflowsEnabled: boolean | null;
  autoWakeEnabled: boolean | null;
  twoPassCompactionEnabled: boolean | null;
  lspToolsEnabled: boolean | null;
  codebaseIndexing: boolean | null;
  remoteFetch: boolean | null;
  redactedPreview: string;
}

export interface AgentPrivacyView extends ConfigViewHeader {
  telemetry: boolean | null;
  traceUpload: boolean | null;
  mixpanelEnabled: boolean | null;
  disableCodebaseUpload: boolean | null;
  disableWorkspaceTeleport: boolean | null;
  redactedPreview: string;
  cliPrivacyCommand: string;
}

export type EditSwitch =
  | 'subagentsEnabled'
  | 'memoryEnabled'
  | 'workflowsEnabled'
  | 'autoWakeEnabled'
  | 'twoPassCompactionEnabled'
  | 'lspToolsEnabled'
  | 'codebaseIndexing'
  | 'remoteFetch';

export type PrivacySwitch =
  | 'telemetry'
  | 'traceUpload'
  | 'mixpanelEnabled'
  | 'disableCodebaseUpload'
  | 'disableWorkspaceTeleport';

/** The switches of the agent page, in the order shown, with their labels. */
export const AGENT_SWITCHES: readonly { key: EditSwitch; label: string; hint: string }[] = [
  { key: 'memoryEnabled', label: 'Memory', hint: 'The agent keeps notes about this workspace between sessions.' },
  { key: 'subagentsEnabled', label: 'Subagents', hint: 'The agent may hand parts of a task to helper agents.' },
  { key: 'workflowsEnabled', label: 'Workflows', hint: 'The agent may run saved workflow scripts.' },
  { key: 'autoWakeEnabled', label: 'Auto wake', hint: 'The agent wakes itself when background work finishes.' },
  { key: 'twoPassCompactionEnabled', label: 'Two-pass compaction', hint: 'Long conversations are summarised in two passes.' },
  { key: 'lspToolsEnabled', label: 'Language server tools', hint: 'The agent may ask language servers about the code.' },
  { key: 'codebaseIndexing', label: 'Codebase indexing', hint: 'The agent indexes the project to search it faster.' },
  { key: 'remoteFetch', label: 'Remote fetch', hint: 'The agent may fetch web pages.' },
];

export const PRIVACY_SWITCHES: readonly { key: PrivacySwitch; label: string }[] = [
  { key: 'telemetry', label: 'Send usage telemetry' },
  { key: 'traceUpload', label: 'Upload traces' },
  { key: 'mixpanelEnabled', label: 'Product analytics' },
  { key: 'disableCodebaseUpload', label: 'Never upload the codebase' },
  { key: 'disableWorkspaceTeleport', label: 'Disable workspace teleport' },
];

/** The permission modes the agent understands, with their labels. */
export const PERMISSION_MODES: readonly { mode: string; label: string }[] = [
  { mode: 'default', label: 'Ask before acting' },
  { mode: 'acceptEdits', label: 'Accept file edits' },
  { mode: 'auto', label: 'Decide automatically' },
  { mode: 'dontAsk', label: 'Never ask (refuse what is not allowed)' },
  { mode: 'always-approve', label: 'Approve everything' },
];

/**
 * A switch as shown: the file's value; a key the file does not set shows off and marked, since
 * the agent then decides for itself.
 */
export function switchState(value: boolean | null | undefined): { on: boolean; unset: boolean } {
  return typeof value === 'boolean' ? { on: value, unset: false } : { on: false, unset: true };
}

/** Why the page cannot change the file, or null when it can. */
export function readOnlyReason(view: ConfigViewHeader | null): string | null {
  if (!view) return 'Loading…';
  if (view.writable) return null;
  return 'Sessions share the agent CLI’s own home, so these options are read-only here. Switch the session data mode to independent to edit them.';
}

/** The message of a failed command. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}

/** One switch row: the control, then its label and hint. */
export const ROW = { display: 'grid', gridTemplateColumns: 'auto 1fr', gap: '8px', alignItems: 'start', margin: '8px 0' } as const;

export interface PermissionRulesView {
  allow: string[];
  deny: string[];
  ask: string[];
  configPath: string;
  sessionDataMode: string;
  fileExists: boolean;
}

/** A rule list edited as text, one rule a line: blank lines and repeats dropped, order kept. */
export function rulesFromText(text: string): string[] {
  const out: string[] = [];
  for (const line of text.split('\n')) {
    const rule = line.trim();
    if (rule !== '' && !out.includes(rule)) out.push(rule);
  }
  return out;
}

export interface AgentMemoryEmbedView extends ConfigViewHeader {
  embeddingConfigured: boolean;
  cliSearchMode: string;
  embeddingModel: string | null;
  embeddingProvider: string | null;
  embeddingDimensions: number | null;
  searchMaxResults: number | null;
}

/** A number field's text as the setter takes it: nothing for blank, null for not a whole number. */
export function wholeNumber(text: string): number | undefined | null {
  const t = text.trim();
  if (t === '') return undefined;
  return /^\d+$/.test(t) ? Number(t) : null;
}
