import { describe, expect, it } from 'vitest';
import { chatMarkdown, exportFileName } from './chatExport';

describe('chatMarkdown', () => {
  it('puts each non-empty message under its speaker, in order', () => {
    const md = chatMarkdown('  My\nchat ', [
      { id: '1', role: 'user', content: 'hello', createdAt: '2026-01-01' },
      { id: '2', role: 'assistant', content: '  ' },
      { id: '3', role: 'assistant', content: 'hi **there**' },
      { id: '4', role: 'assistant', content: 'boom', isError: true },
    ]);
    expect(md).toBe('# My chat\n\n## You · 2026-01-01\n\nhello\n\n## Assistant\n\nhi **there**\n\n## Assistant (error)\n\nboom\n');
  });
  it('writes stopped replies and tool steps in words, never as stored codes', () => {
    const md = chatMarkdown('T', [
      { id: 'tool-1', role: 'tool', content: 'tool_step|completed|read|Read a.txt\nline one', marker: 'tool_step' },
      { id: 'm1', role: 'tool', content: 'turn_cancelled|user_stop', marker: 'turn_cancelled' },
      { id: 'm2', role: 'tool', content: 'turn_cancelled|host_exit', marker: 'turn_cancelled' },
    ]);
    expect(md).toBe('# T\n\n## Tool · Read a.txt\n\n```\nline one\n```\n\n*You stopped the reply.*\n\n*The reply stopped when the app closed.*\n');
  });
  it('writes an edit with what it changed, without the line that only names its file', () => {
    const step = 'tool_step|completed|edit|Edit a.ts\nsrc/a.ts\n\u0001before\nconst a = 1;\n\u0001after\nconst a = 2;\nconst b = 3;\n\u0001output\n--- src/a.ts';
    const md = chatMarkdown('T', [{ id: 'tool-1', role: 'tool', content: step, marker: 'tool_step' }]);
    expect(md).toBe('# T\n\n## Tool · Edit a.ts\n\n```\nsrc/a.ts\n```\n\n```diff\n-const a = 1;\n+const a = 2;\n+const b = 3;\n```\n');
  });
  it('writes a line the edit kept as kept, not as removed and added again', () => {
    const step = 'tool_step|completed|edit|Edit a.ts\nsrc/a.ts\n\u0001before\nkeep();\nconst a = 1;\n\u0001after\nkeep();\nconst a = 2;';
    const md = chatMarkdown('T', [{ id: 'tool-1', role: 'tool', content: step, marker: 'tool_step' }]);
    expect(md).toContain('```diff\n keep();\n-const a = 1;\n+const a = 2;\n```');
  });
  it('writes an answered plan with the plan it was answered on', () => {
    const md = chatMarkdown('T', [
      { id: 'p1', role: 'tool', content: 'plan_decision|approved\n1. Read\n\n2. Change', marker: 'plan_decision' },
      { id: 'p2', role: 'tool', content: 'plan_decision|cancelled', marker: 'plan_decision' },
    ]);
    expect(md).toBe('# T\n\n*Plan approved*\n\n> 1. Read\n>\n> 2. Change\n\n*Plan sent back*\n');
  });
  it('names an untitled chat', () => {
    expect(chatMarkdown('', [])).toBe('# Chat\n');
  });
});

describe('exportFileName', () => {
  it.each([
    ['Fix the build', 'Fix-the-build.md'],
    ['../../etc/passwd', 'etc-passwd.md'],
    ['', 'chat.md'],
    ['///', 'chat.md'],
    ['Café über', 'Cafe-uber.md'],
  ])('%j → %j', (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });
});

describe('chatMarkdown with cut code', () => {
  const stop = { id: 'm9', role: 'tool', content: 'turn_cancelled|user_stop', marker: 'turn_cancelled' };
  it.each([
    ['a reply cut inside a code block gets its fence closed', 'Here:\n```js\nconst a = 1;', 'Here:\n```js\nconst a = 1;\n```'],
    ['a tilde fence is closed with its own marker', '~~~~\nraw', '~~~~\nraw\n~~~~'],
    ['a fence cut before its first line is left out', 'Here:\n```js', 'Here:'],
    ['a closed fence stays as it is', '```\nx\n```\ndone', '```\nx\n```\ndone'],
    ['a fence inside math is no fence', '$$\n```\n$$', '$$\n```\n$$'],
  ])('%s', (_, content, written) => {
    const md = chatMarkdown('T', [{ id: 'a', role: 'assistant', content }, stop, { id: 'b', role: 'assistant', content: 'After' }]);
    expect(md).toBe(`# T\n\n## Assistant\n\n${written}\n\n*You stopped the reply.*\n\n## Assistant\n\nAfter\n`);
  });
  it('fences a tool step whose text holds a fence with a longer one', () => {
    const md = chatMarkdown('T', [{ id: 'tool-1', role: 'tool', content: 'tool_step|completed|read|Read a.md\n```\nx', marker: 'tool_step' }]);
    expect(md).toBe('# T\n\n## Tool · Read a.md\n\n````\n```\nx\n````\n');
  });
});
