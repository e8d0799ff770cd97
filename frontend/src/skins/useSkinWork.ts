import { useCallback, useState } from 'react';
import { useT } from '../i18n/react';
import { skinErrorWords, type SkinErrorWords } from './skinErrors';

/** The theme panel's work, one piece at a time: each clears the last outcome, and a refusal is told in the reader's words. */
export function useSkinWork() {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<SkinErrorWords | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const run = useCallback(
    async (work: () => Promise<void>) => {
      setBusy(true);
      setError(null);
      setStatus(null);
      try {
        await work();
      } catch (e: unknown) {
        setError(skinErrorWords(e, t));
      } finally {
        setBusy(false);
      }
    },
    [t],
  );
  return { busy, error, status, setStatus, run };
}
