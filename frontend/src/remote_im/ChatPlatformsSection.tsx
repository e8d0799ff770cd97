import { useCallback, useEffect, useRef, useState } from 'react';

import { useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import { errorText, type BridgeStatus, type ChannelInstance, type Doctor } from './imApi';
import { bridgeStatus, doctor, listInstances } from '../api/remoteIm';
import type { InvokeRest } from '../host';
import { remoteImBridgeCommand, type RemoteImBridgeCommand } from '../api/remoteIm';
import { InstanceForm } from './InstanceForm';
import { bridgeReasonText, errorKindText, kindLabel, useWords } from './words';

const STATUS_POLL_MS = 2000;

/** Settings › Remote › Chat platforms: the bridge and its bot instances. */
export function ChatPlatformsSection(props: { channel?: string; instance?: string }) {
  const t = useT();
  const words = useWords();
  const [confirmElement, confirm] = useConfirm();
  const [status, setStatus] = useState<BridgeStatus | null>(null);
  const [instances, setInstances] = useState<ChannelInstance[] | null>(null);
  const [report, setReport] = useState<Doctor | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<ChannelInstance | 'new' | null>(null);
  // A new form for each opening, the same one across its saves (so that its notes stay).
  const [formKey, setFormKey] = useState(0);
  const open = (what: ChannelInstance | 'new') => {
    setFormKey((k) => k + 1);
    setEditing(what);
  };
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
        if (props.instance) {
          const found = list.find((i) => i.id === props.instance);
          if (found) setEditing((e) => e ?? found);
        }
      },
      (e: unknown) => alive.current && setProblem(errorText(e)),
    );
  }, [props.instance]);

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

  const toggleYolo = async (on: boolean) => {
    if (on && !(await confirm({ title: t('remote_im.yolo.title'), body: t('remote_im.yolo.body'), button: t('remote_im.yolo.confirm') })))
      return;
    await run('remote_im_bridge_set_config', { allowRemoteYolo: on });
  };

  const first = status?.connectedChannels[0];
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
        <div className="remote-im-bridge" data-testid="remote-im-bridge">
          <dl className="settings-facts">
            <dt>{t('remote_im.bridge.state')}</dt>
            <dd data-testid="remote-im-state" data-state={status.state}>
              {words(status.state)}
            </dd>
            <dt>{t('remote_im.bridge.phase')}</dt>
            <dd data-testid="remote-im-phase">{words(status.recoveryPhase)}</dd>
            {status.errorKind && (
              <>
                <dt>{t('remote_im.bridge.errorKind')}</dt>
                <dd data-testid="remote-im-error-kind" data-kind={status.errorKind}>{errorKindText(t, status.errorKind)}</dd>
              </>
            )}
            {status.lastError && (
              <>
                <dt>{t('remote_im.bridge.lastError')}</dt>
                <dd data-testid="remote-im-last-error" title={status.lastError}>
                  {bridgeReasonText(t, status.lastError)}
                </dd>
              </>
            )}
            {status.nextRetrySecs !== null && (
              <>
                <dt>{t('remote_im.bridge.retry')}</dt>
                <dd data-testid="remote-im-retry">{t('remote_im.bridge.retryIn', { seconds: status.nextRetrySecs, attempt: status.restartAttempt })}</dd>
              </>
            )}
            <dt>{t('remote_im.bridge.channelList')}</dt>
            <dd data-testid="remote-im-channels">
              {status.connectedChannels.length === 0
                ? t('remote_im.bridge.none')
                : status.connectedChannels.map((c) => (
                    <div
                      key={c.instanceId}
                      data-testid="remote-im-link"
                      data-instance={c.instanceId}
                      data-link={c.link ?? 'connecting'}
                      title={c.link === 'failed' ? (c.linkError ?? undefined) : undefined}
                    >
                      {c.link === 'connected'
                        ? t('remote_im.bridge.linkConnected', { name: c.name, channel: kindLabel(t, c.channel) })
                        : c.link === 'failed'
                          ? t('remote_im.bridge.linkFailed', { name: c.name, channel: kindLabel(t, c.channel), error: bridgeReasonText(t, c.linkError ?? '') })
                          : t('remote_im.bridge.linkConnecting', { name: c.name, channel: kindLabel(t, c.channel) })}
                    </div>
                  ))}
            </dd>
          </dl>
          <div className="settings-row">
            <button type="button" data-testid="remote-im-start" disabled={busy} onClick={() => void run('remote_im_bridge_start')}>
              {t('remote_im.bridge.start')}
            </button>
            <button type="button" data-testid="remote-im-stop" disabled={busy} onClick={() => void run('remote_im_bridge_stop')}>
              {t('remote_im.bridge.stop')}
            </button>
            <button
              type="button"
              data-testid="remote-im-reload"
              disabled={busy}
              onClick={() => void run('remote_im_bridge_reload', { instanceId: first?.instanceId ?? '', channel: first?.channel ?? '' })}
            >
              {t('remote_im.bridge.reload')}
            </button>
            <button
              type="button"
              data-testid="remote-im-doctor"
              onClick={() => void doctor().then((d) => alive.current && setReport(d), (e: unknown) => setProblem(errorText(e)))}
            >
              {t('remote_im.bridge.doctor')}
            </button>
          </div>
          <label className="settings-row">
            <input
              type="checkbox"
              data-testid="remote-im-yolo"
              checked={status.allowRemoteYolo}
              disabled={busy}
              onChange={(e) => void toggleYolo(e.currentTarget.checked)}
            />
            {t('remote_im.yolo.label')}
          </label>
          {report && (
            <p className="muted" data-testid="remote-im-doctor-report">
              {t('remote_im.doctor.line', {
                stored: t('remote_im.doctor.stored', { count: report.instances }),
                ready: t('remote_im.doctor.ready', { count: report.enabledWithCreds }),
                kinds: t('remote_im.doctor.kinds', { count: report.channelsSupported.length, backend: report.backend }),
              })}
            </p>
          )}
        </div>
      )}

      <h3>{t('remote_im.list.title')}</h3>
      {instances && instances.length === 0 && <p className="muted">{t('remote_im.list.empty')}</p>}
      {instances && instances.length > 0 && (
        <ul className="remote-im-instances" data-testid="remote-im-instances">
          {instances.map((i) => (
            <li key={i.id} data-testid={`remote-im-instance-${i.id}`}>
              <button type="button" className="link" onClick={() => open(i)}>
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
