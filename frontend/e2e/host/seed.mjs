// Data the host checks start from: a trusted project "demo" with the given chats, and a stand-in
// prompt handler keyed by a word of the message.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const NOW = '2026-03-01T10:00:00Z';

// git's identity by environment, and no system configuration: commits of the checks' repositories.
export const GIT_ENV = {
  ...process.env,
  GIT_AUTHOR_NAME: 'Tester', GIT_AUTHOR_EMAIL: 'tester@example.invalid',
  GIT_COMMITTER_NAME: 'Tester', GIT_COMMITTER_EMAIL: 'tester@example.invalid', GIT_CONFIG_NOSYSTEM: '1',
};

/** Runs git in `dir` and answers its output; a failure throws. */
export function git(dir, ...args) {
  return execFileSync('git', ['-C', dir, ...args], { env: GIT_ENV, encoding: 'utf8' });
}

// The settings of a user past the onboarding whose chats each keep their own data and ask before a tool runs.
export const readySettings = {
  theme: 'system',
  sessionDataMode: 'independent',
  permissionPolicy: 'ask',
  mode: 'agent',
  onboardingDone: true,
  setupSkipped: false,
};

export const chat = (id, title, over = {}) => ({
  id, projectId: 'p-demo', title, agentSessionId: null, createdAt: NOW, updatedAt: NOW,
  modelId: null, archived: false, pinned: false, scheduled: false, worktreeBranch: null, ...over,
});

export const seeding = (sessions) => (host) => {
  const projectDir = join(host.base, 'demo');
  mkdirSync(projectDir, { recursive: true });
  const project = {
    id: 'p-demo', name: 'demo', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify(sessions, null, 2));
};

/** `seeding`, with "demo" a git repository on "main" whose one commit holds README.md. */
export const seedingRepo = (sessions) => (host) => {
  seeding(sessions)(host);
  const dir = join(host.base, 'demo');
  writeFileSync(join(dir, 'README.md'), '# demo\n');
  git(dir, 'init', '-q', '-b', 'main');
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', 'first');
};

// A turn that says it is working and ends after `seconds`: the chat stays busy meanwhile.
export const busyTurn = (seconds) => ({
  steps: [
    { expect: 'session/prompt', noReply: true, as: 'turn' },
    { chunk: 'working on it' },
    { sleep: seconds },
    { respond: 'turn', result: { stopReason: 'end_turn' } },
  ],
});

// One prompt handler per word the message contains. Each reply names its own message id (the
// stand-in's handlers would otherwise reuse one for every reply).
export const when = (word, steps) => ({
  method: 'session/prompt',
  params: { prompt: [{ text: { $contains: word } }] },
  steps,
  result: { stopReason: 'end_turn' },
});
