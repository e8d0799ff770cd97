/**
 * The entry of the headless host's page transport, built on its own (vite.config.ts, mode
 * "transport") as an IIFE that defines `vorrelTransport`. The host's shell script holds the built
 * file inside its closure and calls `vorrelTransport.start(dispatch, bytes)` as it runs, so
 * that `document.currentScript` is still the host's script and names the window's token: in its
 * `data-window` attribute where the host put the script in the document, else in its address.
 */
import { startTransport, type PageSocket, type PageTransport, type TransportEnv } from './pageSocket';

/** The window token the script being run carries, empty when it has none. */
export function scriptWindowToken(script: { src?: string; dataset?: { window?: string } } | null): string {
  if (script?.dataset?.window) return script.dataset.window;
  try {
    return new URL(script?.src ?? '').searchParams.get('window') || '';
  } catch {
    return '';
  }
}

function browserEnv(): TransportEnv {
  return {
    location,
    openSocket: (url) => new WebSocket(url) as unknown as PageSocket,
    fetchResume: (path) => fetch(path, { cache: 'no-store' }),
    setTimeout: (run, ms) => {
      setTimeout(run, ms);
    },
    setZoom: (value) => {
      document.documentElement.style.zoom = value;
    },
    setTitle: (value) => {
      document.title = value;
    },
  };
}

export function start(
  dispatch: (name: string, payload: unknown) => void,
  bytes: (base64: string) => ArrayBuffer,
): PageTransport {
  const windowToken = scriptWindowToken(document.currentScript as HTMLScriptElement | null);
  return startTransport({ dispatch, bytes, windowToken, env: browserEnv() });
}
