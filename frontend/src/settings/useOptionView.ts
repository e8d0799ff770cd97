import { errorText } from '../host/errors';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { listen } from '../host';

/**
 * One agent-home option view: loaded by `get`, changed by `set` (which answers the fresh view); both
 * host wrappers from `api/`. They are read at each call, so functions made afresh each render do
 * not load the view again. The view is read again when the host rewrote the agent home's file
 * (an agent start writes the settings' options there). A read that started before a change is not
 * shown, and one asked for during a change waits for its end: what it read might come from before
 * the change's write.
 */
export function useOptionView<V, P>(get: () => Promise<V>, set: (patch: P) => Promise<V>) {
  const [view, setView] = useState<V | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [revision, setRevision] = useState(0);
  const calls = useRef({ get, set });
  // the last read or change asked for: only its answer is shown
  const asked = useRef(0);
  // changes under way, and whether a read was asked for meanwhile
  const changing = useRef(0);
  const readAfter = useRef(false);
  useLayoutEffect(() => {
    calls.current = { get, set };
  });

  useEffect(() => {
    let live = true;
    const ask = ++asked.current;
    const current = () => live && ask === asked.current;
    calls.current.get().then(
      (v) => current() && setView(v),
      (e: unknown) => current() && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [revision]);

  /** Reads the view again (after a change elsewhere, such as the session data mode). */
  const reload = useCallback(() => {
    if (changing.current > 0) readAfter.current = true;
    else setRevision((n) => n + 1);
  }, []);

  useEffect(() => listen('agent-home://config-changed', reload), [reload]);

  const update = useCallback(async (patch: P) => {
    setBusy(true);
    setError(null);
    const ask = ++asked.current;
    changing.current += 1;
    try {
      const fresh = await calls.current.set(patch);
      if (ask === asked.current) setView(fresh);
      return true;
    } catch (e: unknown) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
      changing.current -= 1;
      if (changing.current === 0 && readAfter.current) {
        readAfter.current = false;
        setRevision((n) => n + 1);
      }
    }
  }, []);

  return { view, error, busy, update, reload };
}
