import { useEffect, useState } from 'react';
import { sessionsList } from '../api/session';

/**
 * The chats' titles by id from the session index, read again whenever `version` changes; an empty
 * map when the index cannot be read, null until the first read answers.
 */
export function useSessionTitles(version: unknown): Map<string, string> | null {
  const [titles, setTitles] = useState<Map<string, string> | null>(null);
  useEffect(() => {
    let live = true;
    sessionsList().then(
      (rows) => live && setTitles(new Map(rows.map((r) => [r.id, (r.title ?? '').trim()]))),
      () => live && setTitles(new Map()),
    );
    return () => {
      live = false;
    };
  }, [version]);
  return titles;
}
