import type { ManagedSetupResult } from '../host/contract';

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
export function previewText(result: ManagedSetupResult): string {
  if (result.payload !== undefined && result.payload !== null) return JSON.stringify(result.payload, null, 2);
  return result.message ?? '';
}
