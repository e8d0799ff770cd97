import { errorText } from '../host/errors';
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import type { InvokeRest } from '../host';
import { bridgeStatus, listInstances, remoteImBridgeCommand, type RemoteImBridgeCommand } from '../api/remoteIm';
import { type BridgeStatus, type ChannelInstance } from './imApi';

const STATUS_POLL_MS = 2000;

/**
 * The chat-platform page's reads of the bridge and its bots, polled while the page is open, and
 * its bridge commands one at a time. The bot `instanceId` names is opened in `setEditing` once the
 * list holds it, unless a form is open already.
 */
export function useBridge(instanceId: string | undefined, setEditing: Dispatch<SetStateAction<ChannelInstance | 'new' | null>>) {
  const [status, setStatus] = useState<BridgeStatus | null>(null);
  const [instances, setInstances] = useState<ChannelInstance[] | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);

  const rereadStatus = useCallback(() => {
    bridgeStatus().then(
      (s) => alive.current && setStatus(s),
      (e: unknown) => alive.current && setProblem(errorText(e)),
    );
  }, []);
  const rereadList = useCallback(() => {
    listInstances().then(
      (list) => {
        if (!alive.current) return;
        setInstances(list);
        if (instanceId) {
          const found = list.find((i) => i.id === instanceId);
          if (found) setEditing((e) => e ?? found);
        }
      },
      (e: unknown) => alive.current && setProblem(errorText(e)),
    );
  }, [instanceId, setEditing]);

  useEffect(() => {
    alive.current = true;
    rereadStatus();
    rereadList();
    // The rows too: a connector that gives up records its reason on its bot while the page is open.
    const timer = setInterval(() => {
      rereadStatus();
      rereadList();
    }, STATUS_POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [rereadStatus, rereadList]);

  const run = <C extends RemoteImBridgeCommand>(command: C, ...args: InvokeRest<C>) => {
    setBusy(true);
    setProblem(null);
    return remoteImBridgeCommand(command, ...args)
      .then(
        (s) => alive.current && setStatus(s),
        (e: unknown) => {
          if (!alive.current) return;
          setProblem(errorText(e));
          rereadStatus();
        },
      )
      .finally(() => alive.current && setBusy(false));
  };

  return { status, instances, problem, setProblem, busy, alive, rereadStatus, rereadList, run };
}
