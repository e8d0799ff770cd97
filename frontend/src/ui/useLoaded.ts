import { errorText } from '../host/errors';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

/**
 * An answer of `load` (a host wrapper from `api/`), loaded again whenever its arguments change or
 * `reload` is called. The arguments are compared by value, so a record built afresh each render
 * loads once; `load` is read at each load, so a function made afresh each render loads once too.
 */
export function useLoaded<A, T>(load: (args: A) => Promise<T>, args: NoInfer<A>) {
  const key = JSON.stringify(args);
  const [state, setState] = useState<{ key: string; data: T | null; error: string | null }>({ key: '', data: null, error: null });
  const [round, setRound] = useState(0);
  const loadRef = useRef(load);
  useLayoutEffect(() => {
    loadRef.current = load;
  });
  useEffect(() => {
    let live = true;
    loadRef.current(JSON.parse(key) as A).then(
      (data) => live && setState({ key, data, error: null }),
      (e: unknown) => live && setState({ key, data: null, error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [key, round]);
  const reload = useCallback(() => setRound((r) => r + 1), []);
  // An answer for other arguments (another project picked) is not shown while the new one loads.
  const current = state.key === key;
  return { data: current ? state.data : null, error: current ? state.error : null, reload };
}
