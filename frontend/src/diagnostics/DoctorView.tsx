import { useState } from 'react';
import { hostServes } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useLoaded } from '../ui/useLoaded';
import { checkWords, cliCheckRows, cliCheckTitle, summaryText } from './doctorModel';
import type { DoctorFixResult, DoctorReport } from '../host/contract';
import { AuditLedgerSection } from './AuditLedgerSection';
import { DoctorProbes } from './DoctorProbes';
import { ConfigImports } from '../settings/ConfigImports';
import { ProcessBudget } from './ProcessBudget';
import { cliDoctorFix, doctorReport, exportSupportBundle } from '../api/diagnostics';
import { isDialogUnavailable } from '../ui/folderChooser';
import { hostDownloadOf, startHostDownload } from './hostDownload';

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
      {tab === 'checks' ? <DoctorChecks /> : <AuditLedgerSection />}
    </section>
  );
}

/** A check of the CLI's own report: in words where the page knows it, its name small beside them. */
function CliCheckName({ name }: { name: string }) {
  const t = useT();
  const title = cliCheckTitle(t, name);
  // the check's id is for the bundle and for support: a hint over its words, not small print
  return title ? <strong title={name}>{title}</strong> : <strong>{name}</strong>;
}

function DoctorChecks() {
  return hostServes('doctor_report') ? <HostChecks /> : <MirrorChecks />;
}

/** The bundle button and what its export answered. */
function useSupportBundle(report: DoctorReport | null) {
  const t = useT();
  const [bundle, setBundle] = useState<{ text: string; failed: boolean } | null>(null);
  // The report on screen goes into the bundle, so that it shows what the user saw.
  const exportBundle = async () => {
    setBundle(null);
    try {
      const out = await exportSupportBundle(report ? { doctorJson: JSON.stringify(report, null, 2) } : {});
      const download = hostDownloadOf(out);
      if (download) startHostDownload(download);
      setBundle({
        text: download ? t('sessionExport.downloaded', { name: download.name }) : t('doctor.bundle.saved', { path: out.path ?? '' }),
        failed: false,
      });
    } catch (e: unknown) {
      setBundle({ text: isDialogUnavailable(e) ? t('sessionExport.noSaveDialog') : errorText(e), failed: true });
    }
  };
  const button = (
    <button onClick={() => void exportBundle()} data-testid="doctor-bundle">
      {t('doctor.bundle')}
    </button>
  );
  const outcome = bundle && (
    <p role={bundle.failed ? 'alert' : 'status'} className={bundle.failed ? 'error' : 'muted'} data-testid="doctor-bundle-outcome">
      {bundle.text}
    </p>
  );
  return { button, outcome };
}

/** On the mirror the checks cannot run: it says where they do, and offers the bundle. */
function MirrorChecks() {
  const t = useT();
  const { button, outcome } = useSupportBundle(null);
  return (
    <div data-testid="doctor-checks">
      <p className="muted" data-testid="doctor-mirror-note">
        {t('doctor.mirrorNote')}
      </p>
      {button}
      {outcome}
    </div>
  );
}

function HostChecks() {
  const t = useT();
  const { data: report, error, reload } = useLoaded(doctorReport, {});
  const running = !report && !error;
  const [fixes, setFixes] = useState<Record<string, DoctorFixResult | 'running'>>({});
  const { button, outcome } = useSupportBundle(report ?? null);

  const fix = async (id: string) => {
    setFixes((f) => ({ ...f, [id]: 'running' }));
    try {
      const out = await cliDoctorFix({ id });
      setFixes((f) => ({ ...f, [id]: out }));
    } catch (e: unknown) {
      setFixes((f) => ({ ...f, [id]: { ok: false, id, stdout: '', stderr: errorText(e), exitOk: false, error: errorText(e) } }));
    }
  };

  const rows = report ? cliCheckRows(report.cliDoctor.report) : [];
  return (
    <div data-testid="doctor-checks">
      <button onClick={reload} disabled={running} data-testid="doctor-rerun">
        {t('doctor.rerun')}
      </button>{' '}
      {button}
      {outcome}
      {running && <p className="muted">{t('doctor.running')}</p>}
      {error && <p className="error" role="alert">{error}</p>}
      {report && (
        <>
          <p data-testid="doctor-summary">
            {summaryText(t, report.summary.ok, report.summary.warn, report.summary.fail)}
          </p>
          <ul className="doctor-list">
            {report.checks.map((c) => {
              const words = checkWords(t, c);
              return (
                <li key={c.id} data-testid={`doctor-check-${c.id}`} data-level={c.level}>
                  <strong>{words.title}</strong>{' '}
                  <span className={`level level-${c.level}`}>{t(`doctor.level.${c.level}`)}</span>
                  <div className="muted">{words.detail}</div>
                </li>
              );
            })}
          </ul>
          <h3>{t('doctor.cliDoctor')}</h3>
          {rows.some((r) => r.ok !== null) && (
            <p data-testid="doctor-cli-summary">
              {summaryText(t, rows.filter((r) => r.ok === true).length, 0, rows.filter((r) => r.ok === false).length)}
            </p>
          )}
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
                  <CliCheckName name={r.name} />{' '}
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
      <DoctorProbes />
      <ProcessBudget />
      <ConfigImports testPrefix="doctor" />
    </div>
  );
}
