/** Shapes of the doctor's and the audit ledger's answers, and what the view derives from them. */
import type { PluralKey } from '../i18n/catalogue';

export type Level = 'ok' | 'warn' | 'fail';

/** The summary line of a run: each count with the plural form of the page's language. */
export function summaryText(t: (key: PluralKey, params: { count: number }) => string, ok: number, warn: number, fail: number): string {
  return [t('doctor.summaryOk', { count: ok }), t('doctor.summaryWarn', { count: warn }), t('doctor.summaryFail', { count: fail })].join(' · ');
}

/** A chat for a reader: its title from the session index, else the first eight characters of its id. */
export function chatLabel(titles: ReadonlyMap<string, string> | null, id: string): string {
  const title = titles?.get(id)?.trim();
  return title ? title : id.length > 8 ? `${id.slice(0, 8)}…` : id;
}

export interface DoctorCheck {
  id: string;
  level: Level;
  title: string;
  detail: string;
  meta: Record<string, unknown>;
}

export interface CliDoctor {
  available: boolean;
  error: string | null;
  report: unknown;
  exitOk?: boolean;
  reason?: string;
}

export interface DoctorReport {
  generatedAt: string;
  summary: Record<Level, number>;
  checks: DoctorCheck[];
  cliDoctor: CliDoctor;
}

export interface FixResult {
  ok: boolean;
  id: string;
  stdout: string;
  stderr: string;
  exitOk: boolean;
  error?: string;
}

export interface LedgerEntry {
  ts: string;
  sessionId?: string;
  projectPath?: string;
  toolName: string;
  event: string;
  permission?: string;
  outcome?: string;
  summary?: string;
}

export interface ProcessBudgetSnapshot {
  live: number;
  background: number;
  parked: number;
  totalWarm: number;
  busy: number;
  maxConcurrent: number;
  idleMinutes: number;
  liveSessionIds: string[];
  backgroundSessionIds: string[];
  parkedSessionIds: string[];
  available: boolean;
}

/** One row of the CLI's own report: its name, whether it passed, and the fix it offers. */
export interface CliCheckRow {
  name: string;
  ok: boolean | null;
  detail: string;
  fixId: string | null;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The CLI's report is its own: rows are read from `checks` (objects with a name or id), and a
 * fix from `fix`, `fixId` or `fix.id`; anything else is left out. */
export function cliCheckRows(report: unknown): CliCheckRow[] {
  if (!report || typeof report !== 'object') return [];
  const checks = (report as { checks?: unknown }).checks;
  if (!Array.isArray(checks)) return [];
  const rows: CliCheckRow[] = [];
  for (const c of checks) {
    if (!c || typeof c !== 'object') continue;
    const o = c as Record<string, unknown>;
    const name = text(o.name) || text(o.id) || text(o.title);
    if (!name) continue;
    const fix = o.fix && typeof o.fix === 'object' ? text((o.fix as Record<string, unknown>).id) : text(o.fix) || text(o.fixId);
    rows.push({
      name,
      ok: typeof o.ok === 'boolean' ? o.ok : null,
      detail: text(o.detail) || text(o.message),
      fixId: fix || null,
    });
  }
  return rows;
}
