import { useCallback, useEffect, useRef, useState } from 'react';
import QRCode from 'qrcode';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { clampClients, phoneLink, shownLink, STATUS_POLL_MS, tunnelNote, type MirrorStatus } from './status';
import type { HostCall } from '../api/call';
import { mirrorCommand, mirrorStatus, type MirrorCommand } from '../api/mirror';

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
  const [copied, setCopied] = useState(false);
  const [qr, setQr] = useState<{ link: string; svg: string } | null>(null);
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

  const link = shownLink(status);
  // the QR code is for a phone: it encodes only a link a phone can open, never this machine's own address
  const phone = phoneLink(status);
  useEffect(() => {
    if (!phone) return;
    let current = true;
    QRCode.toString(phone, { type: 'svg', margin: 2, errorCorrectionLevel: 'M' }).then(
      (svg) => current && setQr({ link: phone, svg }),
      () => current && setQr(null),
    );
    return () => {
      current = false;
    };
  }, [phone]);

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

  // The device limit as typed: kept while the field is being edited, so that a key that leaves
  // it empty or on its way to a second digit neither sends a limit nor is overwritten by the
  // host's. The limits are sent one after the other, the last one typed winning.
  const [maxDraft, setMaxDraft] = useState<string | null>(null);
  const maxWanted = useRef<number | null>(null);
  const maxSending = useRef(false);
  const sendMax = (value: number) => {
    maxWanted.current = value;
    if (maxSending.current) return;
    maxSending.current = true;
    showProblem(null);
    const next = (): Promise<void> => {
      const wanted = maxWanted.current;
      maxWanted.current = null;
      if (wanted === null) return Promise.resolve();
      return mirrorCommand('mirror_set_max_clients', { maxClients: wanted }).then(
        (s) => {
          if (alive.current) setStatus(s);
          return next();
        },
        (e: unknown) => {
          if (alive.current) showProblem(errorText(e));
          return next();
        },
      );
    };
    void next().finally(() => {
      maxSending.current = false;
    });
  };
  const typedMax = (text: string) => {
    setMaxDraft(text);
    const value = Number(text);
    if (text.trim() !== '' && Number.isInteger(value) && value >= 1 && value <= 16) sendMax(value);
  };
  const leaveMax = () => {
    const text = maxDraft;
    setMaxDraft(null);
    const value = Number(text);
    if (text === null || text.trim() === '' || !Number.isFinite(value)) return;
    const clamped = clampClients(value);
    if (clamped !== status?.maxClients || clamped !== value) sendMax(clamped);
  };

  const copy = () => {
    if (!link) return;
    void navigator.clipboard.writeText(link).then(
      () => {
        setCopied(true);
        setTimeout(() => alive.current && setCopied(false), 1500);
      },
      (e: unknown) => showProblem(errorText(e)),
    );
  };

  const running = status?.running ?? false;
  const note = tunnelNote(status);
  return (
    <section className="settings-page mirror-section" data-testid="mirror-section">
      <h3>{t('mirror.title')}</h3>
      <p className="muted small">{t('mirror.intro')}</p>
      <dl className="settings-facts">
        <dt>{t('mirror.phase')}</dt>
        <dd data-testid="mirror-phase">{status ? t(`mirror.phase.${status.phase}`) : '…'}</dd>
        {running && (
          <>
            <dt>{t('mirror.clients')}</dt>
            <dd data-testid="mirror-clients">
              {t('mirror.clientsOf', { count: String(status?.clients ?? 0), max: String(status?.maxClients ?? 0) })}
            </dd>
          </>
        )}
      </dl>
      {note && (
        <p className="muted" role="status" data-testid="mirror-tunnel-note">
          {note.kind === 'no_program' ? t('mirror.noTunnelProgram') : t('mirror.tunnelFailed', { error: note.error })}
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
          <button
            type="button"
            className="secondary"
            data-testid="mirror-rotate"
            disabled={busy !== null}
            onClick={() => void run('rotate', ['mirror_rotate_token', {}])}
          >
            {t('mirror.rotate')}
          </button>
        )}
      </div>
      {link && (
        <div className="mirror-link">
          <p>
            <code data-testid="mirror-link">{link}</code>{' '}
            <button type="button" className="secondary" data-testid="mirror-copy" onClick={copy}>
              {copied ? t('mirror.copied') : t('mirror.copy')}
            </button>
          </p>
          {!phone && (
            <p className="muted" data-testid="mirror-qr-local">
              {t('mirror.qrLocalOnly')}
            </p>
          )}
          {phone && qr?.link === phone && (
            <div
              className="mirror-qr"
              data-testid="mirror-qr"
              role="img"
              aria-label={t('mirror.qr')}
              style={{ width: 200, height: 200, background: '#fff' }}
              dangerouslySetInnerHTML={{ __html: qr.svg }}
            />
          )}
        </div>
      )}
      <label className="settings-row">
        <input
          type="checkbox"
          data-testid="mirror-allow-lan"
          checked={status?.allowLan ?? false}
          disabled={busy !== null || !status}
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
          disabled={busy !== null || !status}
          onChange={(e) => void run('write', ['mirror_set_read_only', { readOnly: !e.currentTarget.checked }])}
        />{' '}
        <span>
          {t('mirror.writeAccess')}
          <br />
          <span className="muted">{t('mirror.writeAccessHint')}</span>
        </span>
      </label>
      <label className="settings-row">
        <span>{t('mirror.maxClients')}</span>{' '}
        <input
          type="number"
          min={1}
          max={16}
          data-testid="mirror-max-clients"
          value={maxDraft ?? String(status?.maxClients ?? 4)}
          disabled={!status}
          onChange={(e) => typedMax(e.currentTarget.value)}
          onBlur={leaveMax}
          onKeyDown={(e) => {
            if (e.key === 'Enter') leaveMax();
          }}
        />
      </label>
    </section>
  );
}
