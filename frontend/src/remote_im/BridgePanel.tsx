import { useState } from 'react';
import type { InvokeRest } from '../host';
import { useT } from '../i18n/react';
import type { RemoteImBridgeCommand } from '../api/remoteIm';
import type { BridgeStatus, Doctor } from './imApi';
import { bridgeReasonText, errorKindText, kindLabel, useWords } from './words';

interface Props {
  status: BridgeStatus;
  busy: boolean;
  run<C extends RemoteImBridgeCommand>(command: C, ...args: InvokeRest<C>): Promise<unknown>;
  onYolo(on: boolean): void;
  /** Asks the host's doctor: its report, or null once the page is gone or when the call failed. */
  onDoctor(): Promise<Doctor | null>;
}

/** The bridge: its state, its start, stop and reload, the doctor's report and the remote YOLO switch. */
export function BridgePanel({ status, busy, run, onYolo, onDoctor }: Props) {
  const t = useT();
  const [report, setReport] = useState<Doctor | null>(null);
  const first = status.connectedChannels[0];
  return (
    <div className="remote-im-bridge" data-testid="remote-im-bridge">
      <BridgeFacts status={status} />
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
          onClick={() => void onDoctor().then((d) => d && setReport(d))}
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
          onChange={(e) => onYolo(e.currentTarget.checked)}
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
  );
}

/** What the bridge is doing, why it failed and when it tries again, and the state of each bot's link. */
function BridgeFacts({ status }: { status: BridgeStatus }) {
  const t = useT();
  const words = useWords();
  return (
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
  );
}
