import { useCallback, useEffect, useState } from 'react';
import { invoke, type HostCommandName, type HostCommands, type InvokeResult } from '../host';
import { errorMessage } from './agentOptions';

/** A host command's answer, loaded again whenever its arguments change or `reload` is called. */
export function useLoaded<C extends HostCommandName>(command: C, args: HostCommands[C]) {
  type T = InvokeResult<C>;
  const key = JSON.stringify(args);
  const [state, setState] = useState<{ key: string; data: T | null; error: string | null }>({ key: '', data: null, error: null });
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    // The arguments were checked as the caller gave them; the key carries them unchanged.
    const send = invoke as (command: C, args: HostCommands[C]) => Promise<T>;
    send(command, JSON.parse(key) as HostCommands[C]).then(
      (data) => live && setState({ key, data, error: null }),
      (e: unknown) => live && setState({ key, data: null, error: errorMessage(e) }),
    );
    return () => {
      live = false;
    };
  }, [command, key, round]);
  const reload = useCallback(() => setRound((r) => r + 1), []);
  // An answer for other arguments (another project picked) is not shown while the new one loads.
  const current = state.key === key;
  return { data: current ? state.data : null, error: current ? state.error : null, reload };
}
