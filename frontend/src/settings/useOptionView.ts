import { useCallback, useEffect, useState } from 'react';
import { invoke, type HostCommandName, type HostCommands, type InvokeResult } from '../host';
import { errorMessage } from './agentOptions';

/** One agent-home option view: loaded by its getter, changed by its setter (which answers the fresh view). */
export function useOptionView<G extends HostCommandName, S extends HostCommandName>(getter: G, setter: S) {
  type V = InvokeResult<G>;
  const [view, setView] = useState<V | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [revision, setRevision] = useState(0);

  useEffect(() => {
    let live = true;
    // The getter takes no arguments and the setter the patch the host reads; both answer the view.
    (invoke as (command: G) => Promise<V>)(getter).then(
      (v) => live && setView(v),
      (e: unknown) => live && setError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [getter, revision]);

  /** Reads the view again (after a change elsewhere, such as the session data mode). */
  const reload = useCallback(() => setRevision((n) => n + 1), []);

  const update = useCallback(
    async (patch: HostCommands[S]) => {
      setBusy(true);
      setError(null);
      try {
        setView(await (invoke as (command: S, patch: HostCommands[S]) => Promise<V>)(setter, patch));
        return true;
      } catch (e: unknown) {
        setError(errorMessage(e));
        return false;
      } finally {
        setBusy(false);
      }
    },
    [setter],
  );

  return { view, error, busy, update, reload };
}
