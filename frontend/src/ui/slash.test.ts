import { describe, expect, it } from 'vitest';
import { insertChatReference, insertReference, matchSlash, nameRank, skillEntries, type SlashEntry } from './slash';

const entry = (name: string, description = '', kind: SlashEntry['kind'] = 'action'): SlashEntry => ({
  id: name,
  kind,
  name,
  title: name,
  description,
});

describe('slash ranking', () => {
  it.each([
    ['status', 'status', 0],
    ['status', 'sta', 1],
    ['attach-chat', 'ac', 2],
    ['goal-clear', 'clear', 3],
    ['goal-clear', 'xyz', null],
  ])('%s against %s', (name, query, rank) => {
    expect(nameRank(name, query)).toBe(rank);
  });

  it('orders prefix before initials before containment, then menu order', () => {
    const commands = [entry('reach'), entry('attach-chat'), entry('acme'), entry('mcp')];
    expect(matchSlash(commands, [], 'ac').map((e) => e.name)).toEqual(['acme', 'attach-chat', 'reach']);
  });

  it.each([
    ['three ASCII letters do not reach descriptions', 'tim', []],
    ['four ASCII letters do', 'time', ['goal']],
    ['two Chinese characters do', '目标', ['goal']],
  ])('%s', (_, query, expected) => {
    const commands = [entry('goal', 'time-boxed 目标 task'), entry('status', 'nothing')];
    expect(matchSlash(commands, [], query).map((e) => e.name)).toEqual(expected);
  });

  it('drops description matches when a name matches', () => {
    const commands = [entry('doctor', 'check the compact state'), entry('compact')];
    expect(matchSlash(commands, [], 'compact').map((e) => e.name)).toEqual(['compact']);
  });

  it('lists commands before skills and filters by kind', () => {
    const skills = [entry('status-report', '', 'skill')];
    expect(matchSlash([entry('status')], skills, 'stat').map((e) => e.name)).toEqual(['status', 'status-report']);
    expect(matchSlash([entry('status')], skills, '', 'skill').map((e) => e.name)).toEqual(['status-report']);
  });
});

describe('skill entries', () => {
  it('prefers the project skill of a shared name, and groups plugin skills by their folder', () => {
    const entries = skillEntries(
      [
        { name: 'Review', source: 'user', description: 'user copy' },
        { name: 'review', source: 'project', description: 'project copy' },
        { name: 'lint', path: '/home/u/.vorrel/installed-plugins/tools/skills/lint/SKILL.md' },
        { name: 'fmt', path: '/x/Plugins/tools/skills/fmt/SKILL.md' },
        { name: 'loose', path: '/x/plugins/skills/loose/SKILL.md' },
        { name: 'off', enabled: false },
      ],
      (n) => `${n} skills`,
    );
    expect(entries.map((e) => [e.id, e.description])).toEqual([
      ['skill:review', 'project copy'],
      ['skill:lint', ''],
      ['skill:fmt', ''],
      ['skill:loose', ''],
      ['plugin:tools', '2 skills'],
    ]);
  });
});

describe('inserting a reference', () => {
  it.each([
    ['fix this /rev', 'skill', 'review', 'fix this [[skill:review]] '],
    ['/', 'plugin', 'tools', '[[plugin:tools]] '],
    ['no token', 'skill', 'review', 'no token [[skill:review]] '],
    ['ends in blank ', 'skill', 'review', 'ends in blank [[skill:review]] '],
  ] as const)('%j', (text, kind, name, expected) => {
    expect(insertReference(text, kind, name)).toBe(expected);
  });
});

describe('attaching another chat', () => {
  const id = '6f0c1a52-1d3e-4b7a-9a51-000000000002';
  it.each([
    ['', `[[chat:${id}]] `],
    ['Compare with', `Compare with [[chat:${id}]] `],
    ['Compare with ', `Compare with [[chat:${id}]] `],
  ])('%j', (text, expected) => {
    expect(insertChatReference(text, id)).toBe(expected);
  });
});
