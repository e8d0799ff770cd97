import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useDialog } from '../ui/overlay';
import type { HostCall } from '../api/call';
import { sessionRewind, sessionRewindPoints, type RewindCommand } from '../api/session';
import type { RewindPoint } from '../host/contract';
import { whileRewinding } from './rewinding';

interface Props {
  sessionId: string;
  /** Whether this chat is the one connected now: only that one can drop its last message. */
  live: boolean;
  /** Asks before a step that cuts the chat. */
  ask(body: string, button: string): Promise<boolean>;
  onDone(): void;
  onClose(): void;
}

/** Takes the chat back to before one of its prompts, or drops its last message. */
export function RewindDialog({ sessionId, live, ask, onDone, onClose }: Props) {
  const t = useT();
  const dialogRef = useDialog(onClose);
  const [points, setPoints] = useState<RewindPoint[] | null>(null);
  const [restoreFiles, setRestoreFiles] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);

  useEffect(() => {
    sessionRewindPoints({ sessionId }).then(
      (rows) => setPoints(Array.isArray(rows) ? rows : []),
      (e: unknown) => setError(errorText(e)),
    );
  }, [sessionId]);

  const run = (body: string, button: string, call: HostCall<RewindCommand>) =>
    void ask(body, button).then((ok) => {
      if (!ok) return;
      setWorking(true);
      setError(null);
      whileRewinding(sessionId, sessionRewind(...call)).then(onDone, (e: unknown) => {
        setWorking(false);
        setError(errorText(e));
      });
    });

  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal rewind-dialog"
        role="dialog"
        aria-label={t('rewind.title')}
        data-testid="rewind-dialog"
        onClick={(e) => e.stopPropagation()}
        ref={dialogRef}
      >
        <h3>{t('rewind.title')}</h3>
        <p className="muted small">{t('rewind.intro')}</p>
        {error && <p className="form-error">{error}</p>}
        {points === null && !error && <p className="muted">{t('rewind.loading')}</p>}
        {points && points.length === 0 && <p className="muted">{t('rewind.none')}</p>}
        {points && points.length > 0 && (
          <ol className="search-hits">
            {points.map((p) => (
              <li key={p.messageId || p.promptIndex}>
                <button
                  type="button"
                  className="link-button"
                  data-testid="rewind-point"
                  disabled={working}
                  onClick={() =>
                    run(t('rewind.confirm', { preview: p.preview }), t('rewind.button'), [
                      'session_rewind_execute',
                      { sessionId, targetPromptIndex: p.promptIndex, restoreFiles },
                    ])
                  }
                >
                  {p.preview}
                </button>
              </li>
            ))}
          </ol>
        )}
        <label className="checkbox-row">
          <input type="checkbox" checked={restoreFiles} onChange={(e) => setRestoreFiles(e.target.checked)} />
          {t('rewind.restoreFiles')}
        </label>
        <div className="prompt-actions">
          <button
            type="button"
            className="secondary"
            data-testid="rewind-drop-last"
            disabled={!live || working || !points?.length}
            title={live ? undefined : t('rewind.dropNeedsLive')}
            onClick={() => run(t('rewind.dropConfirm'), t('rewind.dropButton'), ['session_rewind_drop_last_user', { sessionId }])}
          >
            {t('rewind.dropLast')}
          </button>
          <button type="button" className="secondary" onClick={onClose}>
            {t('common.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
