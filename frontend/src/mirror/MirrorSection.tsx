import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { phoneLink, shownLink, STATUS_POLL_MS, tunnelNote, type MirrorStatus } from './status';
import type { HostCall } from '../api/call';
import { mirrorCommand, mirrorStatus, type MirrorCommand } from '../api/mirror';
import { MirrorLink } from './MirrorLink';
import { MaxClientsField } from './MaxClientsField';

/** Settings › Remote › Remote mirror: start and stop, the link with its QR code, access. */
export function MirrorSection() {
  const t = useT();
  const [status, setStatus] = useState<MirrorStatus | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  // Whether the problem shown is a failed read of the status, which the next read that succeeds
  // settles (the host was away and is back); a failed command stays until the next one.
  const problemFromRead = useRef(false);
  const showProblem = useCallback((text: string | null, fromRead = false) => {
    problemFromRead.current = fromRead && text !== null;
    setProblem(text);
  }, []);
  const alive = useRef(true);

  const reread = useCallback(
    () =>
      mirrorStatus().then(
        (s) => {
          if (!alive.current) return;
          setStatus(s);
          if (problemFromRead.current) showProblem(null);
        },
        (e: unknown) => {
          if (!alive.current) return;
          showProblem(errorText(e), true);
        },
      ),
    [showProblem],
  );

  useEffect(() => {
    alive.current = true;
    void reread();
    const timer = setInterval(() => void reread(), STATUS_POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [reread]);

  const run = (label: string, call: HostCall<MirrorCommand>) => {
    setBusy(label);
    showProblem(null);
    return mirrorCommand(...call).then(
      (s) => {
        if (alive.current) setStatus(s);
      },
      (e: unknown) => alive.current && showProblem(errorText(e)),
    ).finally(() => alive.current && setBusy(null));
  };

  const running = status?.running ?? false;
  return (
    <section className="settings-page mirror-section" data-testid="mirror-section">
      <h3>{t('mirror.title')}</h3>
      <p className="muted small">{t('mirror.intro')}</p>
      <MirrorState status={status} problem={problem} />
      <div className="form-actions">
        {running ? (
          <button type="button" data-testid="mirror-stop" disabled={busy !== null} onClick={() => void run('stop', ['mirror_stop', {}])}>
            {t('mirror.stop')}
          </button>
        ) : (
          <button type="button" data-testid="mirror-start" disabled={busy !== null} onClick={() => void run('start', ['mirror_start', {}])}>
            {busy === 'start' ? t('mirror.starting') : t('mirror.start')}
          </button>
        )}
        {running && (
          <button type="button" className="secondary" data-testid="mirror-rotate" disabled={busy !== null} onClick={() => void run('rotate', ['mirror_rotate_token', {}])}>
            {t('mirror.rotate')}
          </button>
        )}
      </div>
      <MirrorLink link={shownLink(status)} phone={phoneLink(status)} onProblem={(text) => alive.current && showProblem(text)} />
      <AccessSwitches status={status} busy={busy !== null} run={run} />
      <MaxClientsField status={status} onStatus={(s) => alive.current && setStatus(s)} onProblem={(text) => alive.current && showProblem(text)} />
    </section>
  );
}

const TUNNEL_NOTES = {
  no_program: 'mirror.noTunnelProgram',
  docker_down: 'mirror.tunnelDockerDown',
  docker_image: 'mirror.tunnelDockerImage',
} as const;

/** What the mirror is doing, its devices while it runs, and what went wrong with it or with the last call. */
function MirrorState({ status, problem }: { status: MirrorStatus | null; problem: string | null }) {
  const t = useT();
  const note = tunnelNote(status);
  return (
    <>
      <dl className="settings-facts">
        <dt>{t('mirror.phase')}</dt>
        <dd data-testid="mirror-phase">{status ? t(`mirror.phase.${status.phase}`) : '…'}</dd>
        {status?.running && (
          <>
            <dt>{t('mirror.clients')}</dt>
            <dd data-testid="mirror-clients">{t('mirror.clientsOf', { count: String(status.clients ?? 0), max: String(status.maxClients ?? 0) })}</dd>
          </>
        )}
      </dl>
      {note && (
        <p className="muted" role="status" data-testid="mirror-tunnel-note">
          {note.kind === 'failed' ? t('mirror.tunnelFailed', { error: note.error }) : t(TUNNEL_NOTES[note.kind])}
        </p>
      )}
      {status?.error && !note && (
        <p className="error" role="alert" data-testid="mirror-error">
          {status.error}
        </p>
      )}
      {problem && (
        <p className="error" role="alert" data-testid="mirror-problem">
          {problem}
        </p>
      )}
    </>
  );
}

/** Who may reach the mirror and what they may do: the local network, and writing as well as watching. */
function AccessSwitches({ status, busy, run }: { status: MirrorStatus | null; busy: boolean; run(label: string, call: HostCall<MirrorCommand>): Promise<unknown> }) {
  const t = useT();
  return (
    <>
      <label className="settings-row">
        <input
          type="checkbox"
          data-testid="mirror-allow-lan"
          checked={status?.allowLan ?? false}
          disabled={busy || !status}
          onChange={(e) => void run('lan', ['mirror_set_allow_lan', { allowLan: e.currentTarget.checked }])}
        />{' '}
        <span>
          {t('mirror.allowLan')}
          <br />
          <span className="muted">{t('mirror.allowLanHint')}</span>
        </span>
      </label>
      <label className="settings-row">
        <input
          type="checkbox"
          data-testid="mirror-write-access"
          checked={status ? !status.readOnly : false}
          disabled={busy || !status}
          onChange={(e) => void run('write', ['mirror_set_read_only', { readOnly: !e.currentTarget.checked }])}
        />{' '}
        <span>
          {t('mirror.writeAccess')}
          <br />
          <span className="muted">{t('mirror.writeAccessHint')}</span>
        </span>
      </label>
    </>
  );
}
