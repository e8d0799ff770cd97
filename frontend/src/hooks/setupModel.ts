/** What the set-up commands answer. */
export interface ManagedSetupStatus {
  ok: boolean;
  cliFound: boolean;
  vorrelHome: string;
  managedConfigPresent: boolean;
  requirementsPresent: boolean;
  configSignaturePresent: boolean;
  identitySignaturePresent: boolean;
  systemManagedConfigPresent: boolean;
  managedSettingsActive?: boolean;
  managedSettingsExists?: boolean;
  managedSettingsPath?: string;
  signatureVerified?: boolean;
  signatureVerifySource?: string;
  presenceOnly: boolean;
  reason?: string;
}

export interface SetupResult {
  ok: boolean;
  payload?: unknown;
  message: string | null;
  error: string | null;
  errorKind: string | null;
}

export interface ProjectRuleFile {
  relativePath: string;
  absolutePath: string;
  kind: string;
  name: string;
  size: number;
  mtimeMs: number;
}

export interface ProjectRules {
  projectPath: string;
  rules: ProjectRuleFile[];
  hasAgentsMd: boolean;
  preferredAgentsPath: string;
}

/** The guidance text key for a failure kind. */
export function guidanceKey(kind: string | null):
  | 'agenthooks.setup.guide.cli_missing'
  | 'agenthooks.setup.guide.timeout'
  | 'agenthooks.setup.guide.missing_auth'
  | 'agenthooks.setup.guide.signature_rejected'
  | 'agenthooks.setup.guide.rejected'
  | 'agenthooks.setup.guide.parse'
  | 'agenthooks.setup.guide.other' {
  switch (kind) {
    case 'cli_missing':
    case 'timeout':
    case 'missing_auth':
    case 'signature_rejected':
    case 'rejected':
    case 'parse':
      return `agenthooks.setup.guide.${kind}`;
    default:
      return 'agenthooks.setup.guide.other';
  }
}

/** The preview as the page shows it: the payload as indented JSON, else the message. */
export function previewText(result: SetupResult): string {
  if (result.payload !== undefined && result.payload !== null) return JSON.stringify(result.payload, null, 2);
  return result.message ?? '';
}
