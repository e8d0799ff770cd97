/** Git's and the agent CLI's answers in the page's words, with the original kept for a tooltip. */
import type { MessageKey } from '../i18n/en';

type Translate = (key: MessageKey, params?: Record<string, string | number>) => string;

const GIT_WORDS: { pattern: RegExp; key: MessageKey }[] = [
  { pattern: /^this is a submodule:/, key: 'git.submoduleNotAFile' },
  { pattern: /submodule is back at its commit but still holds files it does not track/, key: 'git.submoduleUntrackedLeft' },
  { pattern: /^submodule added since the last commit/, key: 'git.submoduleAdded' },
  { pattern: /path '([^']+)' exists on disk, but not in '[^']+'|^not in HEAD$/, key: 'git.notInHead' },
  { pattern: /path '([^']+)' does not exist in '[^']+'/, key: 'git.notInHead' },
  { pattern: /not a git repository/i, key: 'git.error.notRepository' },
  { pattern: /pathspec '([^']+)' did not match/, key: 'git.error.unknownPath' },
  { pattern: /unable to create '[^']*\.lock'|index\.lock/, key: 'git.error.locked' },
  { pattern: /is already checked out|already used by worktree/, key: 'git.error.checkedOut' },
  { pattern: /already exists/, key: 'git.error.exists' },
  { pattern: /unrecognized subcommand|unknown command|unexpected argument|no such command|requires .*CLI \d/i, key: 'git.error.cliTooOld' },
  { pattern: /command not found|CLI not found|not found on PATH/i, key: 'git.error.cliMissing' },
];

/**
 * A reason from git or the agent CLI for the user: a known message in words (naming `path`, or the
 * path git named), an unknown one as a sentence that says the step failed, the original after it.
 */
export function gitReasonText(t: Translate, reason: string | null | undefined, path = ''): string {
  const text = (reason ?? '').trim();
  if (!text) return t('git.error.failed');
  for (const { pattern, key } of GIT_WORDS) {
    const match = pattern.exec(text);
    if (match) return t(key, { path: path || match[1] || '' });
  }
  if (/^(fatal|error|warning|usage):/im.test(text)) {
    const first = text.split('\n').find((l) => l.trim()) ?? text;
    return t('git.error.gitSaid', { message: first.replace(/^(fatal|error|warning|usage):\s*/i, '') });
  }
  return text;
}
