/** The host's mirror commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';
import { runHostCall, type HostCall } from './call';

export function mirrorStatus(args?: InvokeArgs<'mirror_status'>): Promise<InvokeResult<'mirror_status'>> {
  return invoke('mirror_status', args);
}

/** The commands of the mirror's settings; each answers the mirror's status. */
export type MirrorCommand = 'mirror_stop' | 'mirror_start' | 'mirror_rotate_token' | 'mirror_set_allow_lan' | 'mirror_set_read_only' | 'mirror_set_max_clients';

export function mirrorCommand<C extends MirrorCommand>(...call: HostCall<C>): Promise<InvokeResult<C>> {
  return runHostCall(call);
}
