import { useState } from 'react';
import { invoke } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useLoaded } from '../settings/useLoaded';
import { useConfirm } from '../workbench/Confirm';
import type { LedgerEntry } from './doctorModel';

const EVENTS = ['', 'tool_start', 'tool_end', 'permission'] as const;

/** The audit ledger (Settings › Runtime › Audit ledger, and the Doctor's tab): the list with filters, export, prune and clear. */
export function AuditLedgerSection() {
  const t = useT();
  const { data: entries, error: loadError, reload } = useLoaded<LedgerEntry[]>('audit_ledger_list', { limit: 500 });
  const [event, setEvent] = useState('');
  const [sessionId, setSessionId] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirmElement, confirm] = useConfirm();

  const act = async (work: () => Promise<string>) => {
    setNotice(null);
    setError(null);
    try {
      setNotice(await work());
      reload();
    } catch (e: unknown) {
      setError(errorText(e));
    }
  };
  const filter = { event: event || null, sessionId: sessionId.trim() || null };
  const shown = (entries ?? []).filter(
    (e) => (!event || e.event === event) && (!filter.sessionId || (e.sessionId ?? '').toLowerCase() === filter.sessionId.toLowerCase()),
  );

  return (
    <div data-testid="ledger">
      <p className="muted">{t('doctor.ledger.intro')}</p>
      {confirmElement}
      <label>
        {t('doctor.ledger.event')}{' '}
        <select value={event} onChange={(e) => setEvent(e.target.value)} data-testid="ledger-event">
          {EVENTS.map((e) => (
            <option key={e} value={e}>
              {e || t('doctor.ledger.event.all')}
            </option>
          ))}
        </select>
      </label>{' '}
      <label>
        {t('doctor.ledger.session')}{' '}
        <input value={sessionId} onChange={(e) => setSessionId(e.target.value)} data-testid="ledger-session" />
      </label>
      <div className="row">
        <button
          data-testid="ledger-export"
          onClick={() =>
            void act(async () => {
              const out = await invoke<{ path: string }>('audit_ledger_export', { filter });
              return t('doctor.ledger.exported', { path: out.path });
            })
          }
        >
          {t('doctor.ledger.export')}
        </button>
        <button
          data-testid="ledger-prune"
          onClick={() =>
            void act(async () => {
              const out = await invoke<{ dropped: number }>('audit_ledger_prune', {});
              return t('doctor.ledger.pruned', { dropped: out.dropped });
            })
          }
        >
          {t('doctor.ledger.prune')}
        </button>
        <button
          data-testid="ledger-clear"
          onClick={() =>
            void (async () => {
              if (!(await confirm({ body: t('doctor.ledger.clearConfirm'), button: t('doctor.ledger.clear') }))) return;
              await act(async () => {
                await invoke('audit_ledger_clear');
                return t('doctor.ledger.cleared');
              });
            })()
          }
        >
          {t('doctor.ledger.clear')}
        </button>
      </div>
      {notice && <p role="status" data-testid="ledger-notice">{notice}</p>}
      {(error ?? loadError) && <p className="error" role="alert" data-testid="ledger-error">{error ?? loadError}</p>}
      {entries && shown.length === 0 && <p className="muted" data-testid="ledger-empty">{t('doctor.ledger.empty')}</p>}
      {shown.length > 0 && (
        <table className="ledger-table" data-testid="ledger-list">
          <tbody>
            {shown.map((e, i) => (
              <tr key={`${e.ts}-${i}`} data-testid="ledger-row">
                <td>{e.ts}</td>
                <td>{e.event}</td>
                <td>{e.toolName}</td>
                <td>{e.sessionId ?? ''}</td>
                <td>{e.outcome ?? e.permission ?? ''}</td>
                <td>{e.summary ?? ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
