/** The workbench's route: the page the address names, followed as it changes. */
import { useCallback, useEffect, useRef, useState } from 'react';
import { isMirrorClient } from '../host';
import { readLastSettingsRoute } from '../routes/settings';
import { parseWorkbenchRoute, type WorkbenchRoute } from '../routes/workbench';
import { mirrorOffers } from '../mirror/offeredSettings';

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** The settings page shown last, where Settings open again; on a mirror link only one it can use. */
function lastSettings() {
  const last = readLastSettingsRoute(storage());
  return last && (!isMirrorClient() || mirrorOffers(last)) ? last : null;
}

function currentRoute(): WorkbenchRoute {
  return parseWorkbenchRoute(window.location.hash, lastSettings());
}

/** Drops the address's fragment without a new history entry. */
function clearHash() {
  window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
}

export function navigate(hash: string) {
  window.location.hash = hash;
}

export function useWorkbenchRoute() {
  const [route, setRoute] = useState<WorkbenchRoute>(currentRoute);

  const closeSettings = useCallback(() => {
    clearHash();
    setRoute({ kind: 'chat' });
  }, []);

  // Escape leaves the settings, also while their pages are still loading
  const inSettings = route.kind === 'settings';
  useEffect(() => {
    if (!inSettings) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeSettings();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [inSettings, closeSettings]);

  /** Leaves a chat's link for the plain workbench (another chat was chosen). */
  const leaveSessionLink = useCallback(() => {
    if (!window.location.hash.startsWith('#/session/')) return;
    clearHash();
    setRoute({ kind: 'chat' });
  }, []);

  return { route, setRoute, closeSettings, leaveSessionLink };
}

/** Follows the address from now on: a chat's link views it, a broken one is reported. */
export function useFollowRoute(setRoute: (route: WorkbenchRoute) => void, viewSession: (id: string) => void, invalid: () => void) {
  const bootHash = useRef(window.location.hash);
  const routeSeen = useRef(false);
  useEffect(() => {
    const onHash = () => {
      const next = currentRoute();
      setRoute(next);
      if (next.kind === 'session') viewSession(next.sessionId);
      else if (next.kind === 'invalid-session') invalid();
    };
    window.addEventListener('hashchange', onHash);
    // a link followed between the first render and this subscription would otherwise be lost
    if (!routeSeen.current) {
      routeSeen.current = true;
      if (window.location.hash !== bootHash.current) onHash();
    }
    return () => window.removeEventListener('hashchange', onHash);
  }, [setRoute, viewSession, invalid]);
}
