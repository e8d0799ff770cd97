import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
import { gitReasonText } from './gitWords';

describe('gitReasonText', () => {
  it.each([
    ["fatal: path 'untracked.txt' exists on disk, but not in 'HEAD'", '', 'untracked.txt is not in the last commit.'],
    ['not in HEAD', 'a.txt', 'a.txt is not in the last commit.'],
    ['error: unrecognized subcommand (expected: worktree db path|stats|rebuild)', '', 'The agent CLI on this computer cannot do this yet; update it and try again.'],
    ['CLI worktree DB requires Vorrel Build CLI 0.2.117+', '', 'The agent CLI on this computer cannot do this yet; update it and try again.'],
    ['Vorrel Build CLI not found', '', 'The agent CLI was not found on this computer.'],
    ['fatal: bad revision \'x\'\nmore', '', "Git refused: bad revision 'x'"],
    ['this is a submodule: the last commit holds a commit of another repository here, not a file', 'lib', 'lib is a submodule: it holds a commit of another repository, not a file.'],
    ['the submodule is back at its commit but still holds files it does not track; they were left in place', 'lib', 'lib is back at its commit; files it does not track were left in place.'],
    ['submodule added since the last commit: there is nothing to restore it to', 'lib', 'lib is a submodule added since the last commit: there is nothing to restore it to.'],
    ['', '', 'Git could not do this.'],
    ['a sentence of the host', '', 'a sentence of the host'],
  ])('%j', (reason, path, text) => {
    expect(gitReasonText(english, reason, path)).toBe(text);
  });
});
