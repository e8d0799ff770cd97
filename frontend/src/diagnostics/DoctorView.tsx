import { useState } from 'react';
import { invoke } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useLoaded } from '../settings/useLoaded';
import { useConfirm } from '../workbench/Confirm';
import { cliCheckRows, type DoctorReport, type FixResult, type LedgerEntry } from './doctorModel';

type Tab = 'checks' | 'ledger';

/** The doctor view (#/doctor): the health checks with the CLI's own checks and their fixes, and the audit ledger. */
export function DoctorView() {
  const t = useT();
  const [tab, setTab] = useState<Tab>('checks');
  return (
    <section className="doctor-view" data-testid="doctor-view">
      <h2>{t('doctor.title')}</h2>
      <div role="tablist" className="doctor-tabs">
        {(['checks', 'ledger'] as const).map((id) => (
          <button
            key={id}
            role="tab"
            aria-selected={tab === id}
            data-testid={`doctor-tab-${id}`}
            onClick={() => setTab(id)}
          >
            {t(id === 'checks' ? 'doctor.tab.checks' : 'doctor.tab.ledger')}
          </button>
        ))}
      </div>
      {tab === 'checks' ? <DoctorChecks /> : <AuditLedger />}
    </section>
  );
}

function DoctorChecks() {
  const t = useT();
  const { data: report, error, reload } = useLoaded<DoctorReport>('doctor_report', {});
  const running = !report && !error;
  const [fixes, setFixes] = useState<Record<string, FixResult | 'running'>>({});
  const [bundle, setBundle] = useState<{ text: string; failed: boolean } | null>(null);

  // The report on screen goes into the bundle, so that it shows what the user saw.
  const exportBundle = async () => {
    setBundle(null);
    try {
      const out = await invoke<{ path: string }>('export_support_bundle', report ? { doctorJson: JSON.stringify(report, null, 2) } : {});
      setBundle({ text: t('doctor.bundle.saved', { path: out.path }), failed: false });
    } catch (e: unknown) {
      setBundle({ text: errorText(e), failed: true });
    }
  };

  const fix = async (id: string) => {
    setFixes((f) => ({ ...f, [id]: 'running' }));
    try {
      const out = await invoke<FixResult>('cli_doctor_fix', { id });
      setFixes((f) => ({ ...f, [id]: out }));
    } catch (e: unknown) {
      setFixes((f) => ({ ...f, [id]: { ok: false, id, stdout: '', stderr: errorText(e), exitOk: false, error: errorText(e) } }));
    }
  };

  const [imported, setImported] = useState<{ text: string; failed: boolean } | null>(null);
  const importFrom = async (command: 'import_tamsel_config' | 'import_vorrel_cli_config') => {
    setImported(null);
    try {
      const out = await invoke<{ message?: string; messages?: string[] }>(command);
      setImported({ text: out.message ?? (out.messages ?? []).join(' · '), failed: false });
    } catch (e: unknown) {
      setImported({ text: errorText(e), failed: true });
    }
  };

  const rows = report ? cliCheckRows(report.cliDoctor.report) : [];
  return (
    <div data-testid="doctor-checks">
      <button onClick={reload} disabled={running} data-testid="doctor-rerun">
        {t('doctor.rerun')}
      </button>{' '}
      <button onClick={() => void exportBundle()} data-testid="doctor-bundle">
        {t('doctor.bundle')}
      </button>
      {bundle && (
        <p role={bundle.failed ? 'alert' : 'status'} className={bundle.failed ? 'error' : 'muted'} data-testid="doctor-bundle-outcome">
          {bundle.text}
        </p>
      )}
      {running && <p className="muted">{t('doctor.running')}</p>}
      {error && <p className="error" role="alert">{error}</p>}
      {report && (
        <>
          <p data-testid="doctor-summary">
            {t('doctor.summary', { ok: report.summary.ok, warn: report.summary.warn, fail: report.summary.fail })}
          </p>
          <ul className="doctor-list">
            {report.checks.map((c) => (
              <li key={c.id} data-testid={`doctor-check-${c.id}`} data-level={c.level}>
                <strong>{c.title}</strong>{' '}
                <span className={`level level-${c.level}`}>{t(`doctor.level.${c.level}`)}</span>
                <div className="muted">{c.detail}</div>
              </li>
            ))}
          </ul>
          <h3>{t('doctor.cliDoctor')}</h3>
          {!report.cliDoctor.available && (
            <p className="muted" data-testid="doctor-cli-unavailable">
              {t('doctor.cliDoctor.unavailable', { error: report.cliDoctor.error ?? '' })}
            </p>
          )}
          <ul className="doctor-list" data-testid="doctor-cli-checks">
            {rows.map((r) => {
              const outcome = r.fixId ? fixes[r.fixId] : undefined;
              return (
                <li key={r.name} data-testid={`doctor-cli-check-${r.name}`}>
                  <strong>{r.name}</strong>{' '}
                  {r.ok !== null && <span className={`level level-${r.ok ? 'ok' : 'fail'}`}>{t(r.ok ? 'doctor.level.ok' : 'doctor.level.fail')}</span>}
                  {r.detail && <div className="muted">{r.detail}</div>}
                  {r.fixId && (
                    <button
                      onClick={() => void fix(r.fixId as string)}
                      disabled={outcome === 'running'}
                      data-testid={`doctor-fix-${r.fixId}`}
                    >
                      {t('doctor.fix')}
                    </button>
                  )}
                  {outcome && outcome !== 'running' && (
                    <div role="status" data-testid={`doctor-fix-outcome-${outcome.id}`}>
                      {t(outcome.ok ? 'doctor.fix.ok' : 'doctor.fix.failed', { id: outcome.id })}
                      {(outcome.stdout || outcome.stderr) && <pre>{[outcome.stdout, outcome.stderr].filter(Boolean).join('\n')}</pre>}
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
      <h3>{t('doctor.import.title')}</h3>
      <button onClick={() => void importFrom('import_tamsel_config')} data-testid="doctor-import-tamsel">
        {t('doctor.import.tamsel')}
      </button>{' '}
      <button onClick={() => void importFrom('import_vorrel_cli_config')} data-testid="doctor-import-cli">
        {t('doctor.import.cli')}
      </button>
      {imported && (
        <p role={imported.failed ? 'alert' : 'status'} className={imported.failed ? 'error' : 'muted'} data-testid="doctor-import-outcome">
          {imported.text}
        </p>
      )}
    </div>
  );
}

const EVENTS = ['', 'tool_start', 'tool_end', 'permission'] as const;

function AuditLedger() {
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
