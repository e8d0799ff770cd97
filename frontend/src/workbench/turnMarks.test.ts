import { describe, expect, it } from 'vitest';
import type { SessionState } from '../api/session';
import { initialStore, type StoreState } from './sessionStore';
import { turnMarks } from './WorkbenchChrome';

const live = (state: SessionState) => ({ state, streamingMessageId: null, sawOutput: false, sawTools: false, runningTool: null });

describe('the marks of the chat list', () => {
  it('tells a chat at work from one that waits for the user, and marks none at rest', () => {
    const store: StoreState = {
      ...initialStore,
      live: { work: live('streaming'), asks: live('awaiting_permission'), gate: live('streaming'), question: live('streaming'), rest: live('ready'), old: live('idle') },
      // a request heard before the host's state said so
      permission: { gate: { sessionId: 'gate', rpcId: 1 } as never, rest: { sessionId: 'rest', rpcId: 2 } as never },
      question: { question: { sessionId: 'question', rpcId: 3 } as never },
    };
    expect(turnMarks(store)).toEqual({ work: 'working', asks: 'waiting', gate: 'waiting', question: 'waiting' });
  });
});
