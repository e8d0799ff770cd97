import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { ResultLine } from './ResultLine';
import { streamProbeSummary } from './model';
import { isUpdaterPluginEnabled } from '../api/app';
import { wslStatus } from '../api/cli';
import type { WslStatus } from '../host/contract';
import { desktopNotifyAvailable } from '../api/desktop';
import { streamingMessagesJsonProbe } from '../api/diagnostics';
import { sessionPrewarm } from '../api/session';

type Line = { ok: boolean; text: string } | null;

function Outcome({ line, testId }: { line: Line; testId: string }) {
  return line ? <ResultLine ok={line.ok} text={line.text} testId={testId} /> : null;
}

/** Settings › Runtime › CLI: a test of the agent's streaming output and the Windows backend's state. */
export function CliRuntimeExtras() {
  const t = useT();
  const [partial, setPartial] = useState(false);
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<Line>(null);
  // the Windows backend's state, told only on a system that has the subsystem: elsewhere there is
  // nothing to say of it
  const [wsl, setWsl] = useState<WslStatus | null>(null);
  useEffect(() => {
    void wslStatus().then(setWsl, () => setWsl(null));
  }, []);
  const probe = async () => {
    setBusy(true);
    setLine(null);
    try {
      const out = streamProbeSummary(await streamingMessagesJsonProbe({ includePartial: partial }));
      setLine({ ok: out.ok, text: t(`controls.${out.key}` as MessageKey, out.params) });
    } catch (e) {
      setLine({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-testid="cli-runtime-extras">
      <h4>{t('controls.streamTitle')}</h4>
      <p className="muted small">{t('controls.streamIntro')}</p>
      <div className="form-actions">
        <label>
          <input type="checkbox" data-testid="cli-stream-partial" checked={partial} onChange={(e) => setPartial(e.target.checked)} /> {t('controls.streamPartial')}
        </label>
        <button type="button" className="secondary" data-testid="cli-stream-probe" disabled={busy} onClick={() => void probe()}>
          {busy ? t('controls.running') : t('controls.streamRun')}
        </button>
      </div>
      <Outcome line={line} testId="cli-stream-outcome" />
      {wsl && (wsl.available || wsl.wslExe !== null) && (
        <p className="muted small" data-testid="cli-wsl-status">
          {wsl.available ? t('controls.wslAvailable', { n: wsl.distros.length }) : t('controls.wslUnavailable', { why: wsl.error })}
        </p>
      )}
    </div>
  );
}

/** Settings › General › App: whether desktop notifications and update installation are there. */
export function AppRuntimeExtras() {
  const t = useT();
  const [notify, setNotify] = useState<boolean | null>(null);
  const [updater, setUpdater] = useState<boolean | null>(null);
  useEffect(() => {
    void desktopNotifyAvailable().then(setNotify, () => setNotify(false));
    void isUpdaterPluginEnabled().then(setUpdater, () => setUpdater(false));
  }, []);
  return (
    <ul className="muted small plain-list" data-testid="app-capabilities">
      {notify !== null && <li data-testid="app-notify-available">{notify ? t('controls.notifyAvailable') : t('controls.notifyUnavailable')}</li>}
      {updater !== null && <li data-testid="app-updater-enabled">{updater ? t('controls.updaterEnabled') : t('controls.updaterDisabled')}</li>}
    </ul>
  );
}

/** Settings › Runtime › Pool: ready an agent process now, so that the next new chat starts at once. */
export function PoolPrewarm() {
  const t = useT();
  const [line, setLine] = useState<Line>(null);
  const prewarm = () =>
    void sessionPrewarm().then(
      () => setLine({ ok: true, text: t('controls.prewarmStarted') }),
      (e: unknown) => setLine({ ok: false, text: errorText(e) }),
    );
  return (
    <div data-testid="pool-prewarm">
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="pool-prewarm-button" onClick={prewarm}>
          {t('controls.prewarm')}
        </button>
      </div>
      <Outcome line={line} testId="pool-prewarm-note" />
    </div>
  );
}
