import { useEffect, useRef, useState } from 'react';
import { readSettings } from '../api/settings';
import { hasHost, hostServes } from '../host';
import { settingsRememberLastSession, type AppSettings } from '../api/settings';

type Listed = { id: string; projectId?: string | null };

/** The chat to reopen at start: the remembered one, when the switch is on and it is still listed. */
export function chatToReopen(settings: Partial<AppSettings>, listed: readonly Listed[]): string | null {
  if (settings.reopenLastSession !== true) return null;
  const last = typeof settings.lastSessionId === 'string' ? settings.lastSessionId : null;
  return last && listed.some((s) => s.id === last) ? last : null;
}

/** Remembers the chat on show so that a start can reopen it; at start, opens the remembered one when asked. */
export function useRememberLastSession(viewed: string | null, listed: readonly { id: string }[], open: (id: string) => void): void {
  const [settings, setSettings] = useState<Partial<AppSettings> | null>(null);
  // The start's decision is taken once; until then nothing is remembered, so the chat of the
  // last run is not overwritten before it could be reopened.
  const decided = useRef(false);
  const remembered = useRef<string | null>(null);

  useEffect(() => {
    if (!hasHost()) {
      decided.current = true;
      return;
    }
    let live = true;
    readSettings().then(
      (s) => {
        if (live) setSettings(s);
      },
      () => {
        decided.current = true;
      },
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (decided.current || !settings) return;
    if (settings.reopenLastSession !== true || viewed) {
      decided.current = true;
      return;
    }
    const target = chatToReopen(settings, listed);
    if (target) {
      decided.current = true;
      open(target);
    } else if (listed.length > 0) {
      decided.current = true;
    }
  });

  useEffect(() => {
    // a chat shown on a mirror link is not the one the computer reopens
    if (!decided.current || !viewed || viewed === remembered.current || !hostServes('settings_remember_last_session')) return;
    remembered.current = viewed;
    const projectId = (listed as readonly Listed[]).find((s) => s.id === viewed)?.projectId ?? null;
    settingsRememberLastSession({ sessionId: viewed, projectId }).catch(() => {
      remembered.current = null;
    });
  });
}
