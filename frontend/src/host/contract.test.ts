import { describe, expectTypeOf, it } from 'vitest';
import type { HostEvents } from './contract';
import { invoke, listen } from './index';

// Compiled, never run: the type checker is the test (a loosened contract breaks the build's tsc).
function typedCalls() {
  void invoke('session_send', { text: 'hi', sessionId: null });
  // @ts-expect-error a key the command does not read
  void invoke('session_send', { text: 'hi', sesionId: 'x' });
  // @ts-expect-error a command that reads no keys
  void invoke('app_force_quit', { now: true });
  listen('session://retry', (p) => expectTypeOf(p.attempt).toEqualTypeOf<number>());
  // @ts-expect-error a key the host does not send
  listen('session://retry', (p) => p.attemptz);
  listen('session://state', (p) => expectTypeOf(p).toEqualTypeOf<HostEvents['session://state']>());
  listen('tray://new-chat', (p) => expectTypeOf(p).toEqualTypeOf<null>());
}

describe('the page contract', () => {
  it('gives a listener the payload the host declares for its event', () => {
    expectTypeOf(typedCalls).toBeFunction();
  });
});
