/** What the doctor's view derives from the host's report (its records are the contract's). */
import type { Params, PluralKey } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import type { DoctorCheck, StreamingProbe } from '../host/contract';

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

type Translate = (key: MessageKey | PluralKey, params?: Params) => string;

const CHECK_TITLES: Record<string, MessageKey> = {
  cli: 'doctor.check.title.cli',
  cli_agent_skew: 'doctor.check.title.cli_agent_skew',
  cli_acp_version_skew: 'doctor.check.title.cli_acp_version_skew',
  cli_checksum: 'doctor.check.title.cli_checksum',
  auth: 'doctor.check.title.auth',
  workspace: 'doctor.check.title.workspace',
  backend: 'doctor.check.title.backend',
  logs: 'doctor.check.title.logs',
};
const CLI_SOURCES: Record<string, MessageKey> = {
  manual: 'doctor.check.cli.source.manual',
  common_path: 'doctor.check.cli.source.common_path',
  path: 'doctor.check.cli.source.path',
};
const AUTH_SOURCES: [string, MessageKey][] = [
  ['cliAuthJson', 'doctor.check.auth.source.cliAuthJson'],
  ['hasOfficialKey', 'doctor.check.auth.source.officialKey'],
  ['hasRelay', 'doctor.check.auth.source.relay'],
];
const DATA_MODES: Record<string, MessageKey> = {
  shared: 'doctor.check.workspace.mode.shared',
  independent: 'doctor.check.workspace.mode.independent',
};

const str = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The check's detail from its facts, or null when they do not say enough (the host's sentence stands then). */
function checkDetail(t: Translate, c: DoctorCheck): string | null {
  const m = c.meta ?? {};
  switch (c.id) {
    case 'cli': {
      if (m.found === false) return t('doctor.check.cli.missing');
      const version = str(m.version);
      const path = str(m.path);
      const source = str(m.source);
      if (!version || !path || !source) return null;
      const parts = [t('doctor.check.cli.found', { version, path, source: CLI_SOURCES[source] ? t(CLI_SOURCES[source]) : source })];
      if (m.checksumVerified === true) parts.push(t('doctor.check.cli.checksumOk'));
      if (m.checksumVerified === false) parts.push(t('doctor.check.cli.checksumMissing'));
      const recommended = str(m.recommendedVersion) ?? '';
      if (m.meetsRecommended === false) parts.push(t('doctor.check.cli.belowRecommended', { recommended, min: str(m.minVersion) ?? '' }));
      else if (m.meetsRecommended === true) parts.push(t('doctor.check.cli.recommended', { recommended }));
      return parts.join(' · ');
    }
    case 'cli_agent_skew':
      return str(m.vorrelVersion) && str(m.agentVersion) ? t('doctor.check.agentSkew', { cli: str(m.vorrelVersion)!, agent: str(m.agentVersion)! }) : null;
    case 'cli_acp_version_skew':
      return str(m.vorrelVersion) && str(m.acpAgentVersion) ? t('doctor.check.acpSkew', { cli: str(m.vorrelVersion)!, agent: str(m.acpAgentVersion)! }) : null;
    case 'cli_checksum':
      return typeof m.checksumVerified === 'boolean' ? t(m.checksumVerified ? 'doctor.check.checksum.ok' : 'doctor.check.checksum.missing') : null;
    case 'auth': {
      const sources = AUTH_SOURCES.filter(([fact]) => m[fact] === true).map(([, key]) => t(key));
      if (sources.length > 0) return t('doctor.check.auth.via', { sources: sources.join(', ') });
      return str(m.authPath) ? t('doctor.check.auth.none', { path: str(m.authPath)! }) : null;
    }
    case 'workspace': {
      const projects = num(m.projectCount);
      const sessions = num(m.sessionCount);
      const root = str(m.dataRoot);
      const mode = str(m.sessionDataMode);
      if (projects === null || sessions === null || !root || !mode) return null;
      return t('doctor.check.workspace.line', {
        projects: t('doctor.check.workspace.projects', { count: projects }),
        sessions: t('sidebar.sessionCount', { count: sessions }),
        root,
        mode: DATA_MODES[mode] ? t(DATA_MODES[mode]) : mode,
      });
    }
    case 'backend':
      return m.backendDefault === 'vorrel_agent_stdio' ? t('doctor.check.backend.stdio') : m.backendDefault === 'mock_acp' ? t('doctor.check.backend.mock') : null;
    case 'logs':
      return str(m.dir) && typeof m.exists === 'boolean' ? t(m.exists ? 'doctor.check.logs.exists' : 'doctor.check.logs.missing', { dir: str(m.dir)! }) : null;
    default:
      return null;
  }
}

/** A host check's title and detail in the page's words, built from its id and facts; the host's texts stand for a check the page does not know. */
// the agent CLI's own check names ("install"): its report gives no words of its own
const CLI_CHECK_TITLES: Record<string, MessageKey> = {
  install: 'doctor.cliCheck.install',
  auth: 'doctor.check.title.auth',
  config: 'doctor.cliCheck.config',
};

/** A check of the CLI's own report in the page's words; null for a name the page does not know (it stands). */
export function cliCheckTitle(t: Translate, name: string): string | null {
  const key = CLI_CHECK_TITLES[name];
  return key ? t(key) : null;
}

export function checkWords(t: Translate, c: DoctorCheck): { title: string; detail: string } {
  const title = CHECK_TITLES[c.id];
  return { title: title ? t(title) : c.title, detail: checkDetail(t, c) ?? c.detail };
}

const NET_TARGETS: Record<string, MessageKey> = {
  auth: 'doctor.net.target.auth',
  chat: 'doctor.net.target.chat',
  api: 'doctor.net.target.api',
};
const NET_DECISIONS: Record<string, MessageKey> = {
  inherit: 'doctor.net.decision.inherit',
  direct: 'doctor.net.decision.direct',
  use: 'doctor.net.decision.use',
};
const NET_SOURCES: Record<string, MessageKey> = {
  direct: 'doctor.net.source.direct',
  manual: 'doctor.net.source.manual',
  env: 'doctor.net.source.env',
  system_http: 'doctor.net.source.system_http',
  system_socks: 'doctor.net.source.system_socks',
  system_pac: 'doctor.net.source.system_pac',
  none: 'doctor.net.source.none',
};

/** A service the network check asks, by its key ("auth"): its name in the page's words; a key the page does not know stands. */
export function netTargetName(t: Translate, key: string): string {
  return NET_TARGETS[key] ? t(NET_TARGETS[key]) : key;
}

/** The route the network check took (the host's decision and source codes), in the page's words. */
export function netRoute(t: Translate, route: { decision: string; source: string; url: string | null }): string {
  const word = (table: Record<string, MessageKey>, code: string) => (table[code] ? t(table[code]) : code);
  return t('doctor.net.route', { decision: word(NET_DECISIONS, route.decision), source: word(NET_SOURCES, route.source), url: route.url ?? '—' });
}

/**
 * Why a service did not answer, from the HTTP client's own sentence (kept beside it as the
 * detail): a proxy that did not pass the request on, a name not found, no answer in time, a
 * certificate not accepted, a connection refused; anything else is no answer.
 */
export function netFailure(t: Translate, error: string): string {
  if (/proxy|CONNECT tunnel/i.test(error)) return t('doctor.net.fail.proxy');
  if (/resolve|resolving/i.test(error)) return t('doctor.net.fail.resolve');
  if (/timed? ?out/i.test(error)) return t('doctor.net.fail.timeout');
  if (/SSL|TLS|certificate/i.test(error)) return t('doctor.net.fail.tls');
  if (/connect|refused/i.test(error)) return t('doctor.net.fail.refused');
  return t('doctor.net.fail.other');
}

/**
 * Why the CLI's streaming probe failed, from the host's report (its own sentence is kept beside
 * it as the detail): no time left, no CLI, a CLI too old or of a version not read, a CLI that
 * could not start, or one that ended with an exit code and wrote nothing.
 */
export function streamFailure(t: Translate, probe: Pick<StreamingProbe, 'binary' | 'supported' | 'usedStreamingJson' | 'timedOut' | 'exitCode' | 'error'>): string {
  if (probe.timedOut) return t('doctor.stream.fail.timeout');
  if (probe.binary === null) return t('doctor.stream.fail.noCli');
  if (probe.supported === false) return t('doctor.stream.fail.tooOld');
  if (!probe.usedStreamingJson) return t('doctor.stream.fail.unknownVersion');
  if (/^spawn failed/i.test(probe.error ?? '')) return t('doctor.stream.fail.spawn');
  if (probe.exitCode !== null) return t('doctor.stream.fail.exit', { code: probe.exitCode });
  return t('doctor.stream.fail.other');
}
