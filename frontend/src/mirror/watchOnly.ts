import { useSyncExternalStore } from 'react';
import { mirrorReadOnly, watchMirrorReadOnly } from '../host';

/**
 * True on a mirror client whose link may only watch: what would send, stop or answer is not
 * offered there, since the host refuses it.
 */
export function useWatchOnly(): boolean {
  return useSyncExternalStore(watchMirrorReadOnly, mirrorReadOnly, () => false);
}
