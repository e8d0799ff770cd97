/** The agent-home option views as the settings pages use them. */
import type { AgentPrivacyView } from '../host/contract';

/** The head every option view starts with. */
export type ConfigViewHeader = Pick<AgentPrivacyView, 'path' | 'vorrelHome' | 'mode' | 'writable' | 'fileExists'>;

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

/** The switches of the agent page, in the order shown; each has its words under `settings.agentOptions.<key>` (and `.hint`). */
export const AGENT_SWITCHES: readonly EditSwitch[] = [
  'memoryEnabled',
  'subagentsEnabled',
  'workflowsEnabled',
  'autoWakeEnabled',
  'twoPassCompactionEnabled',
  'lspToolsEnabled',
  'codebaseIndexing',
  'remoteFetch',
];

/** The privacy switches, in the order shown; each has its words under `settings.privacy.<key>`. */
export const PRIVACY_SWITCHES: readonly PrivacySwitch[] = ['telemetry', 'traceUpload', 'mixpanelEnabled', 'disableCodebaseUpload', 'disableWorkspaceTeleport'];

/** The permission modes the agent understands; each has its words under `settings.permissions.mode.<mode>`. */
export const PERMISSION_MODES: readonly string[] = ['default', 'acceptEdits', 'auto', 'dontAsk', 'always-approve'];

/**
 * A switch as shown: the file's value; a key the file does not set shows off and marked, since
 * the agent then decides for itself.
 */
export function switchState(value: boolean | null | undefined): { on: boolean; unset: boolean } {
  return typeof value === 'boolean' ? { on: value, unset: false } : { on: false, unset: true };
}

/** Why the page cannot change the file (the key of its words), or null when it can. */
export function readOnlyReason(view: ConfigViewHeader | null): 'common.loading' | 'settings.agentOptions.readOnly' | null {
  if (!view) return 'common.loading';
  if (view.writable) return null;
  return 'settings.agentOptions.readOnly';
}

/** One switch row: the control, then its label and hint. */
/** The class of a row of a switch, a choice or a drop-down beside its label (styles.css lays it out, narrow screens too). */
export const ROW = 'settings-row settings-grid-row';


/** A rule list edited as text, one rule a line: blank lines and repeats dropped, order kept. */
export function rulesFromText(text: string): string[] {
  const out: string[] = [];
  for (const line of text.split('\n')) {
    const rule = line.trim();
    if (rule !== '' && !out.includes(rule)) out.push(rule);
  }
  return out;
}


/** A number field's text as the setter takes it: nothing for blank, null for not a whole number. */
export function wholeNumber(text: string): number | undefined | null {
  const t = text.trim();
  if (t === '') return undefined;
  return /^\d+$/.test(t) ? Number(t) : null;
}
