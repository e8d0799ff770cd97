/** Why an install of the agent CLI failed, in the page's words; the host's own text stays for a tooltip. */
import type { MessageKey } from '../i18n/en';
import type { Translate } from '../i18n/catalogue';


const INSTALL_WORDS: { pattern: RegExp; key: MessageKey }[] = [
  { pattern: /^Could not resolve Vorrel Build version from any mirror/, key: 'install.error.noVersion' },
  { pattern: /^All mirrors failed/, key: 'install.error.allMirrors' },
  { pattern: /^SHA-256 mismatch for /, key: 'install.error.checksumMismatch' },
  { pattern: /^No published SHA-256 for /, key: 'install.error.noChecksum' },
  { pattern: /^failed to compute SHA-256 /, key: 'install.error.incomplete' },
  { pattern: /^(?:download size mismatch|download produced empty file|downloaded file too small|download stream: )/, key: 'install.error.incomplete' },
  { pattern: /^(?:failed to run downloaded binary|downloaded binary (?:--version|returned empty))/, key: 'install.error.notRunnable' },
  { pattern: /redirected off allowlist|not on allowlist|non-allowlisted URL/, key: 'install.error.offAllowlist' },
  { pattern: /^(?:create |write download: |place binary: |symlink (?:vorrel|agent): |not a file: )/, key: 'install.error.notWritten' },
];

/** The reason of a failed install for the user: a known one in words, an unknown one as it came. */
export function installReasonText(t: Translate, reason: string): string {
  const text = reason.trim();
  for (const { pattern, key } of INSTALL_WORDS) if (pattern.test(text)) return t(key);
  return text;
}

const PHASES: Record<string, MessageKey> = {
  resolving: 'setup.phase.resolving',
  downloading: 'setup.phase.downloading',
  verifying: 'setup.phase.verifying',
  linking: 'setup.phase.linking',
  done: 'setup.phase.done',
};

/** What an install is doing now, in the page's words; a step it does not know as the host said it. */
export function installPhaseText(t: Translate, phase: string | undefined, message: string | undefined): string {
  const key = phase ? PHASES[phase] : undefined;
  if (key) return t(key);
  return message || t('setup.installing');
}
