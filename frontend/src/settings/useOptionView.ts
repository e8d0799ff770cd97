import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { errorMessage } from './agentOptions';

/**
 * One agent-home option view: loaded by `get`, changed by `set` (which answers the fresh view); both
 * host wrappers from `api/`. They are read at each call, so functions made afresh each render do
 * not load the view again.
 */
export function useOptionView<V, P>(get: () => Promise<V>, set: (patch: P) => Promise<V>) {
  const [view, setView] = useState<V | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [revision, setRevision] = useState(0);
  const calls = useRef({ get, set });
  useLayoutEffect(() => {
    calls.current = { get, set };
  });

  useEffect(() => {
    let live = true;
    calls.current.get().then(
      (v) => live && setView(v),
      (e: unknown) => live && setError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [revision]);

  /** Reads the view again (after a change elsewhere, such as the session data mode). */
  const reload = useCallback(() => setRevision((n) => n + 1), []);

  const update = useCallback(async (patch: P) => {
    setBusy(true);
    setError(null);
    try {
      setView(await calls.current.set(patch));
      return true;
    } catch (e: unknown) {
      setError(errorMessage(e));
      return false;
    } finally {
      setBusy(false);
    }
  }, []);

  return { view, error, busy, update, reload };
}
