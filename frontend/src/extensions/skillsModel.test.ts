import { describe, expect, it } from 'vitest';
import type { SkillRow } from '../host/contract';
import { english } from '../i18n/catalogue';
import { createFailureText, disabledNames, editableIn, isConflict, listArgs } from './skillsModel';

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

  it.each([
    ['skill name too short (min 2 characters after sanitize)', "A skill's name is written in Latin letters, digits and hyphens, at least two of them (for example weekly-report)."],
    ['skill name too long (max 64 characters)', "A skill's name may be at most 64 characters long."],
    ['skill name is reserved', 'The name “bundled” is kept for the skills that come with the agent; choose another.'],
    ['create SKILL.md: File exists', 'create SKILL.md: File exists'],
  ])('says the refused new skill %j in the reader’s words where it knows it', (host, said) => {
    expect(createFailureText(english, host)).toBe(said);
  });
});
