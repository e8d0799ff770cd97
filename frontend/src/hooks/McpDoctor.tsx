import { errorText } from '../host/errors';
import { useState } from 'react';
import type { McpDoctorReport } from '../host/contract';
import { useT } from '../i18n/react';
import { mcpDoctor } from '../api/hooks';

/** The MCP doctor's state: `check(name?)` runs it for one server or all of them. */
export function useMcpDoctor() {
  const [report, setReport] = useState<McpDoctorReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const check = async (name?: string) => {
    setRunning(name ?? '*');
    setError(null);
    setReport(null);
    try {
      setReport(await mcpDoctor(name ? { name } : {}));
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setRunning(null);
    }
  };
  return { report, error, running, check };
}

/** What the MCP doctor found. */
export function McpDoctorPanel({ report, error, running }: { report: McpDoctorReport | null; error: string | null; running: string | null }) {
  const t = useT();
  if (running) return <p className="muted">{t('agenthooks.doctor.running')}</p>;
  if (error)
    return (
      <p className="error" role="alert" data-testid="mcp-doctor-error">
        {error}
      </p>
    );
  if (!report) return null;
  return (
    <div className="mcp-doctor" data-testid="mcp-doctor-report" data-ok={String(report.ok)}>
      <p data-testid="mcp-doctor-summary">
        <strong>{report.ok ? t('agenthooks.doctor.ok') : t('agenthooks.doctor.problems')}</strong>{' '}
        {t('agenthooks.doctor.summary', { healthy: report.summary.healthy, total: report.summary.total, unhealthy: report.summary.unhealthy })}
        {report.summary.unchecked ? `, ${t('agenthooks.doctor.unchecked', { unchecked: report.summary.unchecked })}` : ''}
      </p>
      {report.servers.map((s, i) => (
        <div
          key={`${s.name}-${i}`}
          data-testid="mcp-doctor-server"
          data-name={s.name}
          data-healthy={String(s.healthy)}
          data-checked={String(s.checked !== false)}
        >
          <code>{s.name}</code> {s.checked === false ? `? ${t('agenthooks.doctor.notChecked')}` : s.healthy ? '✓' : '✗'}{' '}
          <span className="muted">{[s.transport, s.target, s.source].filter(Boolean).join(' · ')}</span>
          <ul>
            {s.checks.map((c, j) => (
              <li key={j}>
                {c.passed ? '✓' : '✗'} {c.label}
                {c.detail && <span className="muted"> — {c.detail}</span>}
                {c.hint && <div className="muted">{c.hint}</div>}
              </li>
            ))}
          </ul>
        </div>
      ))}
      {report.sources.length > 0 && (
        <ul className="muted">
          {report.sources.map((s) => (
            <li key={s.path}>
              <code>{s.path}</code> {s.status}
              {s.serverCount !== undefined ? ` (${s.serverCount})` : ''}
            </li>
          ))}
        </ul>
      )}
      {report.rawText && (
        <>
          {!report.servers.some((s) => s.checked !== false) && <p className="muted">{t('agenthooks.doctor.cliFailed')}</p>}
          <pre data-testid="mcp-doctor-raw">{report.rawText}</pre>
        </>
      )}
    </div>
  );
}
