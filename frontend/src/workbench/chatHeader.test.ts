import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
import { headerState, type Holding } from './ChatView';

const said = (...args: Parameters<typeof headerState>) => {
  const { key, tool } = headerState(...args);
  return english(key, tool === undefined ? undefined : { tool });
};

describe("the chat header's state", () => {
  it.each([
    ['a turn at work', 'streaming', null, false, 'Working'],
    ['a turn waiting on a permission', 'awaiting_permission', null, true, 'Waiting for you'],
    ['a turn waiting on a question', 'streaming', null, true, 'Waiting for you'],
    ['a question asked while a tool was left running', 'streaming', 'npm run build', true, 'Waiting for you'],
    ['a turn waiting for a tool it left running', 'streaming', 'npm run build', false, 'Waiting for “npm run build” to finish'],
    ['a chat at rest', 'ready', null, false, 'Ready'],
    ['a chat whose stop the agent has not taken in', 'ready', null, false, 'Waiting for the agent to stop…', 'stopping'],
    ['a stopped turn still reported busy', 'streaming', 'npm run build', true, 'Waiting for the agent to stop…', 'stopping'],
    ['a chat whose rewind the agent has not answered', 'ready', null, false, 'Rewinding…', 'rewinding'],
  ] as const)('%s says so', (_, state, tool, asks, text, holding?: Holding) => {
    expect(said(state, tool, asks, holding ?? null)).toBe(text);
  });
});
