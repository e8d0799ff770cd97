import { errorText } from '../host/errors';
import { useState } from 'react';
import type { PluginMeta } from '../host/contract';
import type { Notice, PluginCalls } from './pluginsModel';

/**
 * The plugins page's calls, one at a time: each clears the last outcome, tells its notice or its
 * failure, and reads the lists again after it (`reload`) unless it only shows something.
 */
export function usePluginCalls(reload: () => void, metaOf: (name: string) => PluginMeta | undefined) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const run = async (work: () => Promise<Notice | null>, again = true) => {
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      setNotice(await work());
      if (again) reload();
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const calls: PluginCalls = { busy, run, metaOf };
  return { calls, error, notice };
}
