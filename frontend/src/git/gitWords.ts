/** Git's, gh's, the host's git commands' and the agent CLI's answers in the page's words, with the original kept for a tooltip. */
import type { MessageKey } from '../i18n/en';
import type { Translate } from '../i18n/catalogue';


type Params = Record<string, string>;

// A pattern's first capture is the path git named, unless `params` reads the match otherwise.
const GIT_WORDS: { pattern: RegExp; key: MessageKey; params?: (match: RegExpExecArray) => Params }[] = [
  // the host's own sentences first: the git text one of them carries must not pick another key
  { pattern: /^this folder's git configuration could not be read: ([\s\S]*)$/, key: 'git.error.configUnreadable', params: (m) => ({ message: m[1] ?? '' }) },
  { pattern: /^git not available$/, key: 'git.error.gitMissing' },
  { pattern: /^gh not available$/, key: 'git.error.ghMissing' },
  { pattern: /^project not a directory$/, key: 'git.error.notDirectory' },
  { pattern: /^no origin remote$/, key: 'git.error.noOrigin' },
  { pattern: /^no diff$/, key: 'git.error.noDiff' },
  { pattern: /^binary file$/, key: 'git.error.binary' },
  { pattern: /^project root is not a trusted project$/, key: 'git.error.untrusted' },
  { pattern: /^path (?:outside|escapes) project root$/, key: 'git.error.outsideProject' },
  { pattern: /^path inside \.git$/, key: 'git.error.insideGitFolder' },
  { pattern: /^refusing to delete (?:untracked )?directory$/, key: 'git.error.isFolder' },
  { pattern: /^git submodule update left the submodule changed$/, key: 'git.error.submoduleStillChanged' },
  { pattern: /^same_path$/, key: 'git.error.sameWorktree' },
  { pattern: /^missing_path$/, key: 'git.error.worktreeMissing' },
  { pattern: /^not same repository$/, key: 'git.error.otherRepository' },
  { pattern: /^could not resolve refs$/, key: 'git.error.refsUnresolved' },
  { pattern: /^worktree already registered: /, key: 'git.error.exists' },
  { pattern: /^worktree name is required$/, key: 'git.error.worktreeNameRequired' },
  { pattern: /^(?:invalid worktree name|worktree name (?:too long|must not|may only))/, key: 'git.error.worktreeName' },
  { pattern: /^(?:invalid branch|branch (?:\/ ref )?(?:too long|must not|contains))/, key: 'git.error.branchName' },
  { pattern: /^(?:invalid max-age|max-age (?:too long|must not|may only))/, key: 'git.error.maxAge' },
  { pattern: /^PR title is required$/, key: 'git.error.prTitleRequired' },
  { pattern: /^PR title too long/, key: 'git.error.prTitleTooLong' },
  { pattern: /^PR body too long$/, key: 'git.error.prBodyTooLong' },
  { pattern: /^gh pr create succeeded but PR URL missing$/, key: 'git.error.prUrlMissing' },
  { pattern: /^(git|gh) timed out after (\d+)s$/, key: 'git.error.timedOut', params: (m) => ({ program: m[1] ?? '', seconds: m[2] ?? '' }) },
  { pattern: /^git [a-z -]+ failed$/, key: 'git.error.failed' },
  { pattern: /^gh [a-z -]+ failed$/, key: 'git.error.ghFailed' },
  { pattern: /^could not parse worktree DB (?:stats|path)$/, key: 'git.error.cliUnread' },
  { pattern: /^vorrel [a-z -]+ failed$/, key: 'git.error.cliStepFailed' },
  { pattern: /^this is a submodule:/, key: 'git.submoduleNotAFile' },
  { pattern: /submodule is back at its commit but still holds files it does not track/, key: 'git.submoduleUntrackedLeft' },
  { pattern: /^submodule added since the last commit/, key: 'git.submoduleAdded' },
  { pattern: /path '([^']+)' exists on disk, but not in '[^']+'|^not in HEAD$/, key: 'git.notInHead' },
  { pattern: /path '([^']+)' does not exist in '[^']+'/, key: 'git.notInHead' },
  { pattern: /not a git repository/i, key: 'git.error.notRepository' },
  { pattern: /pathspec '([^']+)' did not match/, key: 'git.error.unknownPath' },
  { pattern: /cannot remove a locked working tree/, key: 'git.error.worktreeLocked' },
  { pattern: /\[rejected\][^\n]*\((?:fetch first|non-fast-forward)\)/, key: 'git.error.pushBehind' },
  { pattern: /You are not currently on a branch|The destination you provided is not a full refname/, key: 'git.error.pushDetached' },
  // a lock file that no git run holds any more stays until it is deleted: say which one
  { pattern: /unable to create '([^']*\.lock)'|(index\.lock)/i, key: 'git.error.locked', params: (m) => ({ lock: m[1] ?? m[2] ?? '' }) },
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
  for (const { pattern, key, params } of GIT_WORDS) {
    const match = pattern.exec(text);
    if (match) return t(key, params ? params(match) : { path: path || match[1] || '' });
  }
  const said = /^(fatal|error|warning|usage):/im;
  if (said.test(text)) {
    // git's own sentence, not the lines it prints before it ("To <remote>", progress)
    const first = text.split('\n').find((l) => said.test(l)) ?? text;
    return t('git.error.gitSaid', { message: first.replace(/^(fatal|error|warning|usage):\s*/i, '') });
  }
  return text;
}

type Count = number | undefined;

/** The agent CLI's worktree database in numbers, as the page's words say them ("3 total · 2 alive"). */
type WorktreeStats = { total?: Count; alive?: Count; dead?: Count; dbSize?: string; dbSizeBytes?: Count };

/** The counts of a line the CLI wrote in words of its own ("total 0, alive 0, dead 0"), when it names any. */
function countsOfLine(line: string): WorktreeStats | undefined {
  const stats: WorktreeStats = {};
  for (const m of line.matchAll(/\b(total|alive|dead)\b\s*[:=]?\s*(\d+)|(\d+)\s+(total|alive|dead)\b/gi)) {
    const label = (m[1] ?? m[4]!).toLowerCase() as 'total' | 'alive' | 'dead';
    stats[label] ??= Number(m[2] ?? m[3]);
  }
  return Object.keys(stats).length ? stats : undefined;
}

export function worktreeStatsText(t: Translate, given: WorktreeStats | undefined, summary: string | null | undefined): string | null {
  // a line the host could not read is still the CLI's counts, which the page can say in its words
  const stats = given ?? countsOfLine(summary ?? '');
  if (!stats) return summary ?? null;
  const parts: string[] = [];
  if (stats.total !== undefined) parts.push(t('git.cli.statsTotal', { count: stats.total }));
  if (stats.alive !== undefined) parts.push(t('git.cli.statsAlive', { count: stats.alive }));
  if (stats.dead !== undefined) parts.push(t('git.cli.statsDead', { count: stats.dead }));
  if (stats.dbSize) parts.push(stats.dbSize);
  else if (stats.dbSizeBytes !== undefined) parts.push(`${stats.dbSizeBytes} B`);
  return parts.length ? parts.join(' · ') : (summary ?? null);
}

/**
 * The name a worktree is listed by in a narrow panel: its path from the folder that holds the main
 * worktree (where worktrees are usually made: "repo", "repo-wt"), else its last two folders. The
 * end of a path is what tells worktrees apart; cut from the end, every row read "/tmp/…".
 */
export function worktreeLabel(path: string, mainPath: string | null): string {
  const trimmed = path.replace(/\/+$/, '');
  const holder = mainPath?.replace(/\/+$/, '').replace(/\/[^/]*$/, '');
  if (holder && trimmed.startsWith(`${holder}/`)) return trimmed.slice(holder.length + 1);
  const parts = trimmed.split('/').filter(Boolean);
  return parts.length > 2 ? `…/${parts.slice(-2).join('/')}` : trimmed || path;
}
