/** The host's events followed for as long as the workbench stands, with the page's current effects. */
import { useEffect, useRef } from 'react';
import { subscribeSessionEvents } from './sessionEvents';
import type { SessionEffects, SessionEventStore } from './sessionEventContext';

/**
 * Subscribes once per store: the handlers call whatever `effects` the last render gave, so that a
 * new callback (another locale, another project's skills) does not drop and renew every listener.
 */
export function useSessionEvents(store: SessionEventStore, effects: SessionEffects): void {
  const latest = useRef(effects);
  useEffect(() => {
    latest.current = effects;
  });
  useEffect(() => {
    const forward = Object.fromEntries(
      Object.keys(latest.current).map((key) => [key, (...args: unknown[]) => (latest.current[key as keyof SessionEffects] as (...a: unknown[]) => unknown)(...args)]),
    ) as unknown as SessionEffects;
    return subscribeSessionEvents(store, forward);
  }, [store]);
}
