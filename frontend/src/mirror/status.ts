import type { MirrorStatus } from '../host/contract';

/** The record every mirror command answers. */
export type { MirrorStatus } from '../host/contract';

export const STATUS_POLL_MS = 1500;

/** The link to show: the LAN one while the mirror serves the LAN, else the public one. */
export function shownLink(status: MirrorStatus | null): string | null {
  if (!status?.running) return null;
  if (status.allowLan && status.lanUrl && status.phase !== 'live') return status.lanUrl;
  return status.publicUrl;
}

/** Whether a link names this machine's own loopback address, which no other device can open. */
function onlyHere(link: string): boolean {
  let host: string;
  try {
    host = new URL(link).hostname;
  } catch {
    return true;
  }
  return host === 'localhost' || host.startsWith('127.') || host === '[::1]';
}

/** The link a phone can open (the tunnel's or the local network's), for its QR code; null while the mirror serves this machine only. */
export function phoneLink(status: MirrorStatus | null): string | null {
  const link = shownLink(status);
  return link && !onlyHere(link) ? link : null;
}

/** The client limit as the host takes it: a whole number from 1 to 16. */
export function clampClients(value: number): number {
  if (!Number.isFinite(value)) return 4;
  return Math.min(16, Math.max(1, Math.round(value)));
}

/**
 * What the page says of the public tunnel when the mirror runs without it: the mirror still
 * serves its local link then, so this is a note beside a running mirror, not an error. Null when
 * the tunnel is up, off by choice, or the mirror is not running.
 */
export type TunnelNote = { kind: 'no_program' | 'docker_down' | 'docker_image' } | { kind: 'failed'; error: string };

// The start's texts when cloudflared is not on the search path and Docker cannot stand in: they
// end in advice for a developer (environment variables), so the page says them in its own words.
const NO_CLOUDFLARED = 'cloudflared not found on PATH and ';
const DOCKER_REFUSALS: [string, 'no_program' | 'docker_down' | 'docker_image'][] = [
  ['Docker CLI is unavailable', 'no_program'],
  ['Docker daemon', 'docker_down'],
  ['stale Docker mirror cleanup', 'docker_down'],
  ['no pinned Docker image', 'docker_image'],
];

export function tunnelNote(status: MirrorStatus | null): TunnelNote | null {
  if (!status?.running || (status.phase !== 'error' && status.phase !== 'tunnel_dead')) return null;
  const error = status.error ?? '';
  if (status.phase === 'error' && error.startsWith(NO_CLOUDFLARED)) {
    const rest = error.slice(NO_CLOUDFLARED.length);
    const known = DOCKER_REFUSALS.find(([start]) => rest.startsWith(start));
    if (known) return { kind: known[1] };
  }
  return { kind: 'failed', error };
}
