import { describe, expect, it } from 'vitest';
import { loadCatalogue } from './catalogue';
import en, { type MessageKey } from './en';
import { CATALOGUE_IDS } from './locale';

// Labels and sentences a reader meets on the MCP form, the hook doctor, the SSH host-key notices,
// the git panel, the agent CLI's worktree numbers, a failed install, a terminal that could not
// start, the doctor's network check and the kinds of speech-to-text key. A catalogue that holds
// English's text for one of them shows the reader an English phrase in the middle of their own
// language (names and codes such as "URL (HTTP)" are left out: they read the same everywhere).
const KEYS: MessageKey[] = [
  'mcp.add.title',
  'mcp.inspectFailed',
  'mcp.add.kind',
  'mcp.add.kind.stdio',
  'mcp.add.headers',
  'mcp.add.headerName',
  'mcp.add.headerValue',
  'mcp.add.headerAdd',
  'mcp.add.headerRemove',
  'agenthooks.doctor.unchecked',
  'agenthooks.doctor.notChecked',
  'agenthooks.doctor.cliFailed',
  'ssh.hostKey.unknown',
  'ssh.hostKey.accept',
  'ssh.hostKey.changed',
  'error.deck.SSH_HOST_KEY.problem',
  'error.deck.SSH_HOST_KEY.cause',
  'error.deck.SSH_HOST_UNREACHABLE.problem',
  'error.deck.SSH_HOST_UNREACHABLE.cause',
  'git.restore.addedTitle',
  'git.restore.addedBody',
  'git.notInHead',
  'git.wt.baseBranch',
  'git.wt.otherBranch',
  'git.wt.gcForce',
  'git.wt.gcMaxAge',
  'git.cli.failed',
  'remote_im.reason.noChannel',
  'remote_im.reason.emptyAllow',
  'remote_im.reason.anyWithYolo',
  'remote_im.reason.pump',
  'remote_im.reason.connectorsExited',
  'remote_im.reason.noSecrets',
  'remote_im.reason.missingField',
  'remote_im.reason.portBusy',
  'git.cli.statsTotal',
  'git.cli.statsAlive',
  'git.cli.statsDead',
  'git.cli.rebuiltCounts',
  'install.error.noVersion',
  'install.error.checksumMismatch',
  'setup.phase.downloading',
  'terminal.sshAlias',
  'terminal.sshPlaceholder',
  'terminal.error.badAlias',
  'terminal.error.noSsh',
  'terminal.error.failed',
  'doctor.net.target.auth',
  'doctor.net.fail.refused',
  'doctor.net.fail.other',
  'doctor.net.decision.inherit',
  'doctor.net.decision.use',
  'doctor.net.source.manual',
  'doctor.net.source.none',
  'voice.settings.keyProvider.custom',
  'voice.settings.keyProvider.local',
];

describe('texts every catalogue says in its own words', () => {
  const locales = CATALOGUE_IDS.filter((id) => id !== 'en');

  it.each(locales)('%s', async (locale) => {
    const catalogue = await loadCatalogue(locale);
    const english = KEYS.filter((key) => catalogue[key] === en[key]);
    expect(english).toEqual([]);
  });

  it('the form names servers of every kind, not only stdio ones', async () => {
    for (const locale of locales) {
      const title = (await loadCatalogue(locale))['mcp.add.title'];
      expect(title, locale).not.toMatch(/stdio/);
    }
  });
});
