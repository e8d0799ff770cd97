import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import { AgentModes } from './AgentModes';
import { CliRuntimeExtras } from '../controls/RuntimeExtras';
import type { HostCall } from '../api/call';
import { cliStep, probeCli, type CliStepCommand } from '../api/cli';
import { readSettings } from '../api/settings';
import { storedCliPath, type CliProbeAnswer } from '../onboarding/setup';
import { installReasonText } from '../onboarding/installWords';
import type { Translate } from '../i18n/catalogue';

// `said` is the host's own text of a failure, kept for the tooltip when the page words it otherwise
type Outcome = { kind: 'ok' | 'error'; title: string; lines: string[]; said?: string } | null;

// the fields of the steps' answers the page names in its own words
const FIELDS = new Set([
  'found', 'path', 'version', 'source', 'cliAuthPresent', 'versionSupported', 'minVersion', 'recommendedVersion',
  'meetsRecommended', 'agentBinarySkew', 'acpAgentVersionSkew', 'currentVersion', 'latestVersion', 'updateAvailable',
  'channel', 'installer', 'autoUpdate', 'cliPath', 'appVersion', 'minAppVersion', 'appBehind', 'primary', 'shell',
  'docsUrl', 'ok', 'agentPath', 'agentVersion', 'vorrelVersion', 'error', 'target', 'message', 'mirrorUsed',
  'checksumVerified',
]);


// the probes' refusals of an address, as the host words them
const ADDRESS_WORDS: { pattern: RegExp; key: MessageKey }[] = [
  { pattern: /: no addresses$/, key: 'cli.error.noAddress' },
  { pattern: /^probe address must not include a secret$/, key: 'cli.error.secretInAddress' },
  {
    pattern:
      /^(?:empty address|empty host|missing port|invalid host|invalid port|not a host:port address|probe address must be host:port only|invalid probe address(?: `[^`]*`: (?:invalid socket address|invalid port value))?$)/,
    key: 'cli.error.address',
  },
];

/** A step's error for the user: a refused address in words, another error as the host gave it. */
export function stepErrorText(t: Translate, error: string): string {
  for (const { pattern, key } of ADDRESS_WORDS) if (pattern.test(error)) return t(key);
  return error;
}

/**
 * An answer's plain fields as "name: value" lines, for the outcome of a step: with `t`, a known
 * field is named and a yes or no said in the page's words, another one shown as the host named it.
 */
export function answerLines(answer: unknown, t?: Translate): string[] {
  if (answer === null || answer === undefined) return [];
  if (typeof answer !== 'object') return [String(answer)];
  const value = (k: string, v: unknown) => {
    if (!t) return String(v);
    if (typeof v === 'boolean') return t(v ? 'cli.value.yes' : 'cli.value.no');
    return k === 'error' && typeof v === 'string' ? stepErrorText(t, v) : String(v);
  };
  return Object.entries(answer as Record<string, unknown>)
    .filter(([, v]) => v !== null && v !== undefined && typeof v !== 'object')
    .map(([k, v]) => `${t && FIELDS.has(k) ? t(`cli.field.${k}` as MessageKey) : k}: ${value(k, v)}`);
}

/** The agent binary chosen at set-up, as the settings hold it now; null when none was chosen. */
function storedManualPath(): Promise<string | null> {
  return readSettings().then(storedCliPath, () => null);
}

/** Settings › Runtime › CLI: the agent CLI found, its install, updates and repair, and connection tests. */
export function CliPage() {
  const t = useT();
  const [confirmElement, ask] = useConfirm();
  const [probe, setProbe] = useState<CliProbeAnswer | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [busy, setBusy] = useState(false);
  const [addr, setAddr] = useState('127.0.0.1:');

  // The agent as chats find it: with the binary the user chose at set-up, when there is one.
  const reprobe = useCallback(
    () =>
      storedManualPath()
        .then((manualPath) => probeCli({ manualPath }))
        .then(setProbe, (e: unknown) => setOutcome({ kind: 'error', title: t('cli.probe'), lines: [errorText(e)] })),
    [t],
  );
  useEffect(() => void reprobe(), [reprobe]);

  const step = async (title: string, call: HostCall<CliStepCommand>, confirm?: string) => {
    if (confirm && !(await ask({ title, body: confirm, button: title }))) return;
    setBusy(true);
    try {
      const answer = await cliStep(...call);
      // an answer that says it did not succeed is shown as the failure it is
      const failed = typeof answer === 'object' && answer !== null && (answer as { ok?: unknown }).ok === false;
      setOutcome({ kind: failed ? 'error' : 'ok', title, lines: answerLines(answer, t) });
      void reprobe();
    } catch (e) {
      setOutcome({ kind: 'error', title, lines: [installReasonText(t, errorText(e))], said: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  const button = (label: string, testId: string, run: () => void, primary = false) => (
    <button type="button" className={primary ? 'primary' : 'secondary'} data-testid={testId} disabled={busy} onClick={run}>
      {label}
    </button>
  );

  return (
    <section className="settings-page cli" data-testid="cli-page">
      {confirmElement}
      <h3>{t('cli.title')}</h3>
      {probe && (
        <dl className="settings-facts" data-testid="cli-probe">
          <dt>{t('cli.version')}</dt>
          <dd data-testid="cli-version">{probe.found ? (probe.version ?? t('cli.unknownVersion')) : t('cli.notFound')}</dd>
          <dt>{t('cli.path')}</dt>
          <dd data-testid="cli-path">{probe.path ?? '—'}</dd>
          {probe.manualRefusal && (
            <dd className="form-error" data-testid="cli-manual-refusal">
              {probe.manualRefusal}
            </dd>
          )}
          {probe.found && probe.versionSupported === false && (
            <dd className="form-error">{t('cli.tooOld', { min: probe.minVersion ?? '' })}</dd>
          )}
        </dl>
      )}
      <div className="form-actions">
        {button(t('cli.probe'), 'cli-probe-again', () => void storedManualPath().then((manualPath) => step(t('cli.probe'), ['probe_cli', { manualPath }])))}
        {button(t('cli.pick'), 'cli-pick', () => void step(t('cli.pick'), ['pick_cli_binary', {}]))}
        {button(t('cli.checkUpdate'), 'cli-update-check', () => void step(t('cli.checkUpdate'), ['cli_update_check', {}]))}
        {button(t('cli.installUpdate'), 'cli-update-install', () => void step(t('cli.installUpdate'), ['cli_update_install', {}], t('cli.installUpdateConfirm')))}
        {button(t('cli.installLatest'), 'cli-install-latest', () => void step(t('cli.installLatest'), ['cli_install_latest', {}], t('cli.installLatestConfirm')))}
        {button(t('cli.repair'), 'cli-repair', () => void step(t('cli.repair'), ['cli_repair_agent_sidecar', { vorrelPath: probe?.path ?? null }]))}
        {button(t('cli.installCommands'), 'cli-install-commands', () => void step(t('cli.installCommands'), ['cli_install_commands', {}]))}
      </div>
      <h4>{t('cli.connectionTests')}</h4>
      <p className="muted small">{t('cli.connectionIntro')}</p>
      <div className="form-actions">
        <input className="form-field" aria-label={t('cli.address')} data-testid="cli-test-addr" value={addr} onChange={(e) => setAddr(e.target.value)} />
        {button(t('cli.tcpProbe'), 'cli-tcp-probe', () => void step(t('cli.tcpProbe'), ['serve_tcp_probe', { addr: addr.trim() }]))}
        {button(t('cli.acpProbe'), 'cli-acp-probe', () => void step(t('cli.acpProbe'), ['acp_server_probe', { addr: addr.trim() }]))}
        {button(t('cli.acpTest'), 'cli-acp-test', () => void step(t('cli.acpTest'), ['acp_test_connection', { addr: addr.trim() }]))}
      </div>
      {outcome && (
        <div className={outcome.kind === 'error' ? 'form-error' : 'form-note'} role={outcome.kind === 'error' ? 'alert' : 'status'} data-testid="cli-outcome">
          <strong>{outcome.title}</strong>
          {outcome.lines.map((line, i) => (
            <div key={i} title={outcome.said !== undefined && outcome.said !== line ? outcome.said : undefined}>
              {line}
            </div>
          ))}
        </div>
      )}
      <CliRuntimeExtras />
      <AgentModes />
    </section>
  );
}
