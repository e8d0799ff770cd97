import { errorText } from '../host/errors';
import { useState } from 'react';

import { useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import { type ChannelInstance } from './imApi';
import { doctor } from '../api/remoteIm';
import { BridgePanel } from './BridgePanel';
import { InstanceForm } from './InstanceForm';
import { useBridge } from './useBridge';
import { bridgeReasonText, kindLabel, useWords } from './words';

/** Settings › Remote › Chat platforms: the bridge and its bot instances. */
export function ChatPlatformsSection(props: { channel?: string; instance?: string }) {
  const t = useT();
  const [confirmElement, confirm] = useConfirm();
  const [editing, setEditing] = useState<ChannelInstance | 'new' | null>(null);
  // A new form for each opening, the same one across its saves (so that its notes stay).
  const [formKey, setFormKey] = useState(0);
  const open = (what: ChannelInstance | 'new') => {
    setFormKey((k) => k + 1);
    setEditing(what);
  };
  const { status, instances, problem, setProblem, busy, alive, rereadStatus, rereadList, run } = useBridge(props.instance, setEditing);

  const toggleYolo = async (on: boolean) => {
    if (on && !(await confirm({ title: t('remote_im.yolo.title'), body: t('remote_im.yolo.body'), button: t('remote_im.yolo.confirm') })))
      return;
    await run('remote_im_bridge_set_config', { allowRemoteYolo: on });
  };

  return (
    <section className="remote-im" data-testid="remote-im-section">
      {confirmElement}
      <h3>{t('remote_im.bridge.title')}</h3>
      {problem && (
        <p className="error" role="alert" data-testid="remote-im-error" title={problem}>
          {bridgeReasonText(t, problem)}
        </p>
      )}
      {status && (
        <BridgePanel
          status={status}
          busy={busy}
          run={run}
          onYolo={(on) => void toggleYolo(on)}
          onDoctor={() =>
            doctor().then(
              (d) => (alive.current ? d : null),
              (e: unknown) => {
                setProblem(errorText(e));
                return null;
              },
            )
          }
        />
      )}

      <h3>{t('remote_im.list.title')}</h3>
      <InstanceList instances={instances} onOpen={open} />
      <button type="button" data-testid="remote-im-add" onClick={() => open('new')}>
        {t('remote_im.list.add')}
      </button>
      {editing && (
        <InstanceForm
          key={formKey}
          initial={editing === 'new' ? null : editing}
          defaultKind={props.channel}
          existing={instances ?? []}
          confirm={confirm}
          onDone={() => {
            setEditing(null);
            rereadList();
            rereadStatus();
          }}
          onSaved={(saved) => {
            setEditing(saved);
            rereadList();
            rereadStatus();
          }}
        />
      )}
    </section>
  );
}

/** The bots kept, each with its kind, state and last failure; a name opens its form. */
function InstanceList({ instances, onOpen }: { instances: ChannelInstance[] | null; onOpen(instance: ChannelInstance): void }) {
  const t = useT();
  const words = useWords();
  return (
    <>
      {instances && instances.length === 0 && <p className="muted">{t('remote_im.list.empty')}</p>}
      {instances && instances.length > 0 && (
        <ul className="remote-im-instances" data-testid="remote-im-instances">
          {instances.map((i) => (
            <li key={i.id} data-testid={`remote-im-instance-${i.id}`}>
              <button type="button" className="link" onClick={() => onOpen(i)}>
                {i.name}
              </button>{' '}
              <span className="muted">
                {kindLabel(t, i.channel)} · <span data-testid="remote-im-instance-status">{words(i.status)}</span>
                {i.enabled ? '' : ` · ${t('remote_im.list.disabled')}`}
              </span>
              {i.lastError && (
                <span className="error" data-testid="remote-im-instance-error" title={i.lastError}>
                  {' '}
                  · {bridgeReasonText(t, i.lastError)}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
