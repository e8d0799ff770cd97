/** The workbench's notices (errors the user dismisses) and its one toast at a time. */
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, HostError } from '../host/errors';
import type { Params } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';

/**
 * A notice said in the page's words: the banner renders it in the language shown at the time, so a
 * notice told before the page had its language (or standing while the reader switches) follows it.
 */
export class NoticeWords {
  constructor(
    readonly key: MessageKey,
    readonly params?: Params,
  ) {}
}

export interface Notice {
  id: number;
  text: string;
  /** The catalogue's words of the notice, rendered in place of `text` when given. */
  words?: NoticeWords;
  /** The host's failure code of the error shown, when it had one. */
  code?: string;
}

export interface Notices {
  notices: Notice[];
  toast: Notice | null;
  /** Shows an error (a host error, an exception, a text or words of the catalogue) until it is dismissed. */
  report(error: unknown): void;
  dismiss(id: number): void;
  /** Shows a short text for `ms` milliseconds, in place of the toast shown before. */
  showToast(text: string, ms: number): void;
}

export function useNotices(first: string[] = []): Notices {
  const [notices, setNotices] = useState<Notice[]>(() => first.map((text, id) => ({ id, text })));
  const [toast, setToast] = useState<Notice | null>(null);
  // the counter and the timer are the hook's own bookkeeping, nothing that renders
  const seq = useRef(first.length);
  const timer = useRef<number | undefined>(undefined);

  const report = useCallback((error: unknown) => {
    seq.current += 1;
    const id = seq.current;
    const code = error instanceof HostError ? error.code : undefined;
    if (error instanceof NoticeWords) {
      setNotices((list) => [...list, { id, text: error.key, words: error }]);
      return;
    }
    setNotices((list) => [...list, { id, text: errorText(error), ...(code ? { code } : {}) }]);
  }, []);

  const dismiss = useCallback((id: number) => setNotices((list) => list.filter((x) => x.id !== id)), []);

  const showToast = useCallback((text: string, ms: number) => {
    window.clearTimeout(timer.current);
    seq.current += 1;
    setToast({ text, id: seq.current });
    timer.current = window.setTimeout(() => setToast(null), ms);
  }, []);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  return { notices, toast, report, dismiss, showToast };
}
