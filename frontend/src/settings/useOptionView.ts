import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { listen } from '../host';
import { errorMessage } from './agentOptions';

/**
 * One agent-home option view: loaded by `get`, changed by `set` (which answers the fresh view); both
 * host wrappers from `api/`. They are read at each call, so functions made afresh each render do
 * not load the view again. The view is read again when the host rewrote the agent home's file
 * (an agent start writes the settings' options there); of the answers, only the one asked last is
 * shown, so a read that started before a change does not show the value from before it.
 */
export function useOptionView<V, P>(get: () => Promise<V>, set: (patch: P) => Promise<V>) {
  const [view, setView] = useState<V | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [revision, setRevision] = useState(0);
  const calls = useRef({ get, set });
  const asked = useRef(0);
  useLayoutEffect(() => {
    calls.current = { get, set };
  });

  useEffect(() => {
    let live = true;
    const ask = ++asked.current;
    const current = () => live && ask === asked.current;
    calls.current.get().then(
      (v) => current() && setView(v),
      (e: unknown) => current() && setError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [revision]);

  /** Reads the view again (after a change elsewhere, such as the session data mode). */
  const reload = useCallback(() => setRevision((n) => n + 1), []);

  useEffect(() => listen('agent-home://config-changed', reload), [reload]);

  const update = useCallback(async (patch: P) => {
    setBusy(true);
    setError(null);
    const ask = ++asked.current;
    try {
      const fresh = await calls.current.set(patch);
      if (ask === asked.current) setView(fresh);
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
