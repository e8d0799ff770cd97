/** The host's remote IM commands. */
import { invoke, type InvokeRest, type InvokeResult } from '../host';

/** The commands that change the bridge; each answers the bridge's status. */
export type RemoteImBridgeCommand = 'remote_im_bridge_set_config' | 'remote_im_bridge_start' | 'remote_im_bridge_stop' | 'remote_im_bridge_reload';

export function remoteImBridgeCommand<C extends RemoteImBridgeCommand>(command: C, ...args: InvokeRest<C>): Promise<InvokeResult<C>> {
  return invoke(command, ...args);
}
