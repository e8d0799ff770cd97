import { useState } from 'react';
import type { InvokeRest, InvokeResult } from '../host';
import { doctorProbe, type DoctorProbeCommand } from '../api/diagnostics';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { netFailure, netRoute, netTargetName, streamFailure } from './doctorModel';


type Loaded<T> = { data?: T; error?: string; running?: boolean } | null;

function useRun<C extends DoctorProbeCommand>(command: C, ...args: InvokeRest<C>): [Loaded<InvokeResult<C>>, () => void] {
  const [state, setState] = useState<Loaded<InvokeResult<C>>>(null);
  const run = () => {
    setState({ running: true });
    doctorProbe(command, ...args).then(
      (data) => setState({ data }),
      (e: unknown) => setState({ error: errorText(e) }),
    );
  };
  return [state, run];
}

/** Which of the vendor's services answer through the effective proxy, run on demand. */
export function NetworkProbe() {
  const t = useT();
  const [net, runNet] = useRun('network_probe');
  return (
    <>
      <h3>{t('doctor.net.title')}</h3>
      <button onClick={runNet} disabled={net?.running} data-testid="doctor-net-run">
        {t('doctor.net.run')}
      </button>
      {net?.running && <p className="muted">{t('doctor.net.running')}</p>}
      {net?.error && (
        <p className="error" role="alert">
          {net.error}
        </p>
      )}
      {net?.data && (
        <div data-testid="doctor-net">
          <p data-testid="doctor-net-summary" data-ok={String(net.data.allOk)}>
            {t(net.data.allOk ? 'doctor.net.allOk' : 'doctor.net.someFail')}{' '}
            <span className="muted">{netRoute(t, net.data.effective)}</span>
          </p>
          <table className="ledger-table net-table">
            <tbody>
              {net.data.targets.map((row) => (
                <tr key={row.key} data-testid={`doctor-net-${row.key}`} data-ok={String(row.ok)}>
                  <td>{netTargetName(t, row.key)}</td>
                  <td className="net-url">{row.url}</td>
                  <td>
                    <span className={`level level-${row.ok ? 'ok' : 'fail'}`}>{row.ok ? `HTTP ${row.status ?? ''}` : netFailure(t, row.error ?? '')}</span>
                    {/* the HTTP client's own words, for whoever looks into it */}
                    {!row.ok && row.error && <code className="muted net-detail">{row.error}</code>}
                  </td>
                  <td className="net-ms">{t('doctor.net.millis', { ms: row.millis })}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </>
  );
}

/** The Doctor's network table and the CLI's streaming-JSON probe, each run on demand. */
export function DoctorProbes() {
  const t = useT();
  const [stream, runStream] = useRun('probe_streaming_acp_ndjson');
  return (
    <>
      <NetworkProbe />
      <h3>{t('doctor.stream.title')}</h3>
      <button onClick={runStream} disabled={stream?.running} data-testid="doctor-stream-run">
        {t('doctor.stream.run')}
      </button>
      {stream?.running && <p className="muted">{t('doctor.stream.running')}</p>}
      {stream?.error && (
        <p className="error" role="alert">
          {stream.error}
        </p>
      )}
      {stream?.data && (
        <div data-testid="doctor-stream" data-ok={String(stream.data.ok)}>
          <p data-testid="doctor-stream-outcome">
            <span className={`level level-${stream.data.ok ? 'ok' : 'fail'}`}>
              {stream.data.ok ? t('doctor.stream.ok', { ms: stream.data.durationMs }) : streamFailure(t, stream.data)}
            </span>{' '}
            {!stream.data.ok && stream.data.error && <code className="muted net-detail">{stream.data.error}</code>}{' '}
            <span className="muted">{t('doctor.stream.version', { version: stream.data.version ?? '—', min: stream.data.minVersion })}</span>
          </p>
          <code className="muted">{stream.data.args.join(' ')}</code>
          {(stream.data.stdout || stream.data.stderr) && <pre data-testid="doctor-stream-output">{[stream.data.stdout, stream.data.stderr].filter(Boolean).join('\n')}</pre>}
        </div>
      )}
    </>
  );
}
