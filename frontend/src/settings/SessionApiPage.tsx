import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import { sessionApiCommand, sessionApiStatus, type SessionApiCommand } from '../api/sessionApi';
import type { SessionApiStatus } from '../host/contract';

type Note = { kind: 'ok' | 'error'; text: string } | null;

/** Settings › Runtime › Connection: the session API scripts talk to, and its command-line link. */
export function SessionApiPage() {
  const t = useT();
  const [confirmElement, ask] = useConfirm();
  const [status, setStatus] = useState<SessionApiStatus | null>(null);
  const [note, setNote] = useState<Note>(null);

  const reread = useCallback(
    () =>
      sessionApiStatus().then(setStatus, (e: unknown) => setNote({ kind: 'error', text: errorText(e) })),
    [],
  );
  useEffect(() => void reread(), [reread]);

  const run = (command: SessionApiCommand, done?: string) =>
    sessionApiCommand(command).then(
      () => {
        if (done) setNote({ kind: 'ok', text: done });
        void reread();
      },
      (e: unknown) => setNote({ kind: 'error', text: errorText(e) }),
    );

  const cli = status?.cli;
  return (
    <section className="settings-page session-api" data-testid="session-api-page">
      {confirmElement}
      <h3>{t('sessionApi.title')}</h3>
      <p className="muted small">{t('sessionApi.intro')}</p>
      {status && (
        <dl className="settings-facts">
          <dt>{t('sessionApi.state')}</dt>
          <dd data-testid="session-api-state">{status.listening ? t('sessionApi.listening', { url: status.url ?? '' }) : t('sessionApi.off')}</dd>
          <dt>{t('sessionApi.tokenFile')}</dt>
          <dd data-testid="session-api-token-file">{status.tokenFile}</dd>
          <dt>{t('sessionApi.link')}</dt>
          <dd data-testid="session-api-link">
            {cli?.installed
              ? cli.ours
                ? t('sessionApi.linkOurs', { path: cli.linkPath ?? '' })
                : t('sessionApi.linkOther', { path: cli.linkPath ?? '', target: cli.targetPath ?? '' })
              : t('sessionApi.linkNone', { path: cli?.linkPath ?? '' })}
          </dd>
        </dl>
      )}
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="session-api-reveal-token" onClick={() => void run('session_api_reveal_token_file')}>
          {t('sessionApi.revealToken')}
        </button>
        {cli?.installed && cli.ours ? (
          <>
            <button type="button" className="secondary" onClick={() => void run('session_api_reveal_cli_link')}>
              {t('sessionApi.revealLink')}
            </button>
            <button
              type="button"
              className="secondary"
              data-testid="session-api-remove-cli"
              onClick={() =>
                void ask({ body: t('sessionApi.removeConfirm', { path: cli.linkPath ?? '' }), button: t('sessionApi.remove') }).then(
                  (ok) => ok && void run('session_api_remove_cli', t('sessionApi.removed')),
                )
              }
            >
              {t('sessionApi.remove')}
            </button>
          </>
        ) : (
          <button type="button" className="primary" data-testid="session-api-install-cli" disabled={!status || (cli?.installed && !cli.ours)} onClick={() => void run('session_api_install_cli', t('sessionApi.installed'))}>
            {t('sessionApi.install')}
          </button>
        )}
      </div>
      {note && (
        <p className={note.kind === 'error' ? 'form-error' : 'form-note'} role={note.kind === 'error' ? 'alert' : 'status'} data-testid="session-api-note">
          {note.text}
        </p>
      )}
    </section>
  );
}
