/** The host's remote IM commands. */
import { invoke, type InvokeRest, type InvokeResult } from '../host';
import type { ImChannelInstance } from '../host/contract';

/** The commands that change the bridge; each answers the bridge's status. */
export type RemoteImBridgeCommand = 'remote_im_bridge_set_config' | 'remote_im_bridge_start' | 'remote_im_bridge_stop' | 'remote_im_bridge_reload';

export function remoteImBridgeCommand<C extends RemoteImBridgeCommand>(command: C, ...args: InvokeRest<C>): Promise<InvokeResult<C>> {
  return invoke(command, ...args);
}

export const listInstances = () => invoke('remote_im_list_instances');

export const bridgeStatus = () => invoke('remote_im_bridge_status');

export const doctor = () => invoke('remote_im_doctor');

export const saveInstance = (body: { instance: ImChannelInstance; secrets: Record<string, string>; connectAfterSave: boolean }) =>
  invoke('remote_im_save_instance', { body });

export const deleteInstance = (instanceId: string) => invoke('remote_im_delete_instance', { instanceId });

export const testConnection = (channel: string, instanceId: string) =>
  invoke('remote_im_test_connection', { channel, instanceId });

export const scanBegin = (channel: string) => invoke('remote_im_scan_begin', { channel, options: {} });

export const scanPoll = (channel: string, deviceCode: string) =>
  invoke('remote_im_scan_poll', { channel, deviceCode });
