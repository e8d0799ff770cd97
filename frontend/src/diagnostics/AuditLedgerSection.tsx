import { useMemo, useState } from 'react';
import { useSessionTitles } from './useSessionTitles';
import type { MessageKey } from '../i18n/en';
import { auditLedgerClear, auditLedgerExport, auditLedgerList, auditLedgerPrune } from '../api/diagnostics';
import { hostServes } from '../host';
import { errorText } from '../host/errors';
import { useFormats, useT } from '../i18n/react';
import { useLoaded } from '../ui/useLoaded';
import { hostDownloadOf, startHostDownload } from './hostDownload';
import { useConfirm } from '../ui/Confirm';
import { toolKindOf } from '../ui/toolKinds';

const EVENTS = ['', 'tool_start', 'tool_end', 'permission'] as const;

/** A permission answer or a tool's outcome in words; an answer the page does not know by its kind. */
function decisionKey(value: string): MessageKey {
  const v = value.toLowerCase().replace(/-/g, '_');
  if (v === 'ok') return 'doctor.ledger.outcome.ok';
  if (v === 'err' || v === 'error' || v === 'failed') return 'doctor.ledger.outcome.err';
  if (v.startsWith('allow_always')) return 'doctor.ledger.decision.allowAlways';
  if (v.startsWith('allow')) return 'doctor.ledger.decision.allowOnce';
  if (v.startsWith('reject_always')) return 'doctor.ledger.decision.rejectAlways';
  if (v.startsWith('reject') || v.startsWith('deny')) return 'doctor.ledger.decision.reject';
  if (v === 'cancelled' || v === 'canceled') return 'doctor.ledger.decision.cancelled';
  return 'doctor.ledger.decision.other';
}

/**
 * The tool of a line: a kind of tool the host wrote in the agent's stead ("execute") in words,
 * the code a hint over them; a name the agent gave stands as it is.
 */
function ToolCell({ name }: { name: string }) {
  const t = useT();
  const kind = toolKindOf(name);
  if (!kind && name !== 'tool' && name !== 'unknown') return <td>{name}</td>;
  return (
    <td title={name}>
      {kind ? t(`perm.kind.${kind}`) : t('doctor.ledger.anyTool')}
    </td>
  );
}

function eventKey(event: string): MessageKey {
  if (event === 'tool_start' || event === 'tool_end' || event === 'permission') return `doctor.ledger.event.${event}`;
  return 'doctor.ledger.event.other';
}

/** The audit ledger (Settings › Runtime › Audit ledger, and the Doctor's tab): the list with filters, export, prune and clear. */
export function AuditLedgerSection() {
  const t = useT();
  const formats = useFormats();
  const { data: entries, error: loadError, reload } = useLoaded(auditLedgerList, { limit: 500 });
  const [event, setEvent] = useState('');
  const [sessionId, setSessionId] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirmElement, confirm] = useConfirm();
  const titles = useSessionTitles(null);
  // Until the chats are read, a row names none (rather than calling every chat untitled).
  const chatName = (id: string) => (titles === null ? '' : titles.get(id) || t('doctor.ledger.untitledChat'));
  // The chats that have lines, for the filter: named by their titles, chosen by their ids.
  const chats = useMemo(() => [...new Set((entries ?? []).map((e) => e.sessionId).filter((id): id is string => !!id))], [entries]);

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
              {e ? t(eventKey(e)) : t('doctor.ledger.event.all')}
            </option>
          ))}
        </select>
      </label>{' '}
      <label>
        {t('doctor.ledger.chat')}{' '}
        <select value={sessionId} onChange={(e) => setSessionId(e.target.value)} data-testid="ledger-session">
          <option value="">{t('doctor.ledger.session.all')}</option>
          {chats.map((id) => (
            <option key={id} value={id} title={id}>
              {chatName(id)}
            </option>
          ))}
        </select>
      </label>
      <div className="row">
        <button
          data-testid="ledger-export"
          onClick={() =>
            void act(async () => {
              const out = await auditLedgerExport({ filter });
              // A page without a save dialog gets the export through the browser's download.
              const download = hostDownloadOf(out);
              if (download) {
                startHostDownload(download);
                return t('sessionExport.downloaded', { name: download.name });
              }
              return t('doctor.ledger.exported', { path: out.path ?? '' });
            })
          }
        >
          {t('doctor.ledger.export')}
        </button>
        {hostServes('audit_ledger_prune') && (
          <button
            data-testid="ledger-prune"
            onClick={() =>
              void act(async () => {
                const out = await auditLedgerPrune({});
                return t('doctor.ledger.pruned', { dropped: out.dropped });
              })
            }
          >
            {t('doctor.ledger.prune')}
          </button>
        )}
        {hostServes('audit_ledger_clear') && (
          <button
            data-testid="ledger-clear"
            onClick={() =>
              void (async () => {
                if (!(await confirm({ body: t('doctor.ledger.clearConfirm'), button: t('doctor.ledger.clear') }))) return;
                await act(async () => {
                  await auditLedgerClear();
                  return t('doctor.ledger.cleared');
                });
              })()
            }
          >
            {t('doctor.ledger.clear')}
          </button>
        )}
      </div>
      {notice && <p role="status" data-testid="ledger-notice">{notice}</p>}
      {(error ?? loadError) && <p className="error" role="alert" data-testid="ledger-error">{error ?? loadError}</p>}
      {entries && shown.length === 0 && <p className="muted" data-testid="ledger-empty">{t('doctor.ledger.empty')}</p>}
      {shown.length > 0 && (
        <table className="ledger-table" data-testid="ledger-list">
          <tbody>
            {shown.map((e, i) => (
              <tr key={`${e.ts}-${i}`} data-testid="ledger-row">
                <td>
                  <time dateTime={e.ts}>{formats.dateTime(e.ts)}</time>
                </td>
                <td>{t(eventKey(e.event))}</td>
                <ToolCell name={e.toolName} />
                <td title={e.sessionId ?? undefined}>{e.sessionId ? chatName(e.sessionId) : ''}</td>
                <td>{(e.outcome ?? e.permission) ? t(decisionKey(e.outcome ?? e.permission ?? '')) : ''}</td>
                <td>{e.summary ?? ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
