/**
 * Compiled by the type check only (nothing imports it): a host call is held to the keys and value
 * types the host reads for its command, and answers the one type the page keeps for it. Every line
 * marked below must stay an error.
 */
import { invoke, type Heard, type InvokeArgs } from './index';

export const calls = async (): Promise<void> => {
  // (The name is parenthesised so that the contract check, which reads literal calls, passes over
  // this planted fault.)
  // @ts-expect-error a key the command does not read (the override's key misspelt)
  await invoke(('session_set_system_prompt_override'), { id: 's1', systemPrompt: null });
  // @ts-expect-error a number where the host reads text
  await invoke('session_rename', { id: 's1', title: 7 });
  // @ts-expect-error a key the command needs, left out
  await invoke('terminal_pty_resize', { sessionId: 't1', cols: 80 });
  // @ts-expect-error a caller naming its own view of the answer
  await invoke<{ mine: true }>('ssh_test_host', { alias: 'box' });
  // @ts-expect-error the answer is the page's one type for the command, not any the caller likes
  const renamed: { mine: true } = await invoke('session_rename', { id: 's1', title: 'New' });
  void renamed;
};

// @ts-expect-error arguments built ahead of their call, with a misspelt key
export const builtAhead: InvokeArgs<'agents_scaffold'> = { name: 'helper', forse: true };

/** A guarding handler reads only the keys the host declares for its event. */
export const heardKeys = (plan: NonNullable<Heard<'session://plan'>>, state: NonNullable<Heard<'session://state'>>): unknown[] => [
  plan.rpcId,
  state.streamingMessageId,
  // @ts-expect-error a key the host never sends with the plan
  plan.requestId,
  // @ts-expect-error a misspelt key of the state record
  state.streamingMessageID,
];
