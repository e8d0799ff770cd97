import { describe, expect, it } from 'vitest';
import type { SkillRow } from '../host/contract';
import { disabledNames, editableIn, isConflict, listArgs } from './skillsModel';

const row = (name: string, enabled: boolean): SkillRow => ({
  name,
  description: '',
  source: 'project',
  path: null,
  pluginName: null,
  userInvocable: true,
  enabled,
});

describe('skills model', () => {
  it('sends the SSH alias only for a project on a host', () => {
    expect(listArgs(null)).toEqual({});
    expect(listArgs({ id: '1', name: 'p', path: '/p', sshAlias: null })).toEqual({ projectPath: '/p' });
    expect(listArgs({ id: '2', name: 'r', path: '/srv/r', sshAlias: 'box' })).toEqual({ projectPath: '/srv/r', sshAlias: 'box' });
  });

  it('enables every switched-off skill once', () => {
    expect(disabledNames([row('a', false), row('b', true), row('a', false)])).toEqual(['a']);
  });

  it('opens only SKILL.md files two levels below a root', () => {
    const roots = ['/h/.vorrel/skills', '/p/.vorrel/skills/'];
    expect(editableIn('/h/.vorrel/skills/x/SKILL.md', roots)).toBe(true);
    expect(editableIn('/p/.vorrel/skills/y/skill.md', roots)).toBe(true);
    expect(editableIn('/h/.vorrel/skills/x/y/SKILL.md', roots)).toBe(false);
    expect(editableIn('/h/.vorrel/skills/x/README.md', roots)).toBe(false);
    expect(editableIn('/elsewhere/x/SKILL.md', roots)).toBe(false);
    expect(editableIn(null, roots)).toBe(false);
  });

  it('tells a conflict from other save errors', () => {
    expect(isConflict('CONFLICT: file changed on disk (mtime 2, expected 1)')).toBe(true);
    expect(isConflict('write temp: denied')).toBe(false);
    expect(isConflict(null)).toBe(false);
  });
});
