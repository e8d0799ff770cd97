import { errorText } from '../host/errors';
import { useEffect, useState } from 'react';
import { listen } from '../host';
import { useT } from '../i18n/react';
import { ProjectPicker } from '../ui/ProjectPicker';
import { useLoaded } from '../ui/useLoaded';
import { useConfirm, type ConfirmRequest } from '../ui/Confirm';
import { McpDoctorPanel, useMcpDoctor } from '../hooks/McpDoctor';
import { McpSignIn } from './McpSignIn';
import type { McpServerRow } from '../host/contract';
import { addOrReplace, argsFromLines, envFromRows, refusalText, sourceText, switchedOff, verdictText, type EnvRow } from './mcpModel';
import { extensionsEnableAllMcp, extensionsSetMcp, inspectMcp, mcpAdd, mcpRemove } from '../api/extensions';

/** Settings › Extensions › MCP: the MCP servers the agent knows for a project. */
export function McpSection() {
  const t = useT();
  const [projectPath, setProjectPath] = useState('');
  const { data, error: loadError, reload } = useLoaded(inspectMcp, projectPath ? { projectPath } : {});
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [hotUpdated, setHotUpdated] = useState(false);
  const [busy, setBusy] = useState(false);
  const [confirmElement, confirm] = useConfirm();
  const doctor = useMcpDoctor();

  useEffect(() => listen('session://mcp_hot_updated', () => setHotUpdated(true)), []);

  const change = async (work: () => Promise<string | null>) => {
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      setNotice(await work());
      reload();
    } catch (e: unknown) {
      setError(refusalText(t, errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  const toggle = (row: McpServerRow, enabled: boolean) =>
    change(async () => {
      await extensionsSetMcp({ name: row.name, enabled });
      return null;
    });

  const remove = async (row: McpServerRow) => {
    if (!(await confirm({ title: t('mcp.remove.title'), body: t('mcp.remove.body', { name: row.name }), button: t('mcp.remove') }))) return;
    await change(async () => {
      await mcpRemove({ name: row.name });
      return t('mcp.removed', { name: row.name });
    });
  };

  const servers = data?.servers ?? [];
  const off = switchedOff(servers);

  return (
    <section className="mcp-servers" data-testid="mcp-section">
      <h4>{t('mcp.title')}</h4>
      <p className="muted">{t('mcp.intro')}</p>
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('mcp.project')}{' '}
        <ProjectPicker value={projectPath} onChange={setProjectPath} none={t('mcp.project.none')} testId="mcp-project" trustedOnly />
      </label>
      {confirmElement}
      {hotUpdated && (
        <p className="muted" role="status" data-testid="mcp-hot-updated">
          {t('mcp.hotUpdated')}
        </p>
      )}
      {notice && (
        <p className="muted" role="status" data-testid="mcp-notice">
          {notice}
        </p>
      )}
      {(error ?? loadError) && (
        <p className="error" role="alert" data-testid="mcp-error">
          {error ?? loadError}
        </p>
      )}
      {data?.error && (
        <p className="muted" data-testid="mcp-inspect-failed">
          {t('mcp.inspectFailed')}{' '}
          <code data-testid="mcp-inspect-error">{data.error}</code>
        </p>
      )}
      {!data && !loadError && <p className="muted">{t('mcp.loading')}</p>}
      {data && servers.length === 0 && <p className="muted">{t('mcp.empty')}</p>}
      {servers.length > 0 && (
        <table className="mcp-table" data-testid="mcp-list">
          <thead>
            <tr>
              <th>{t('mcp.col.name')}</th>
              <th>{t('mcp.col.source')}</th>
              <th>{t('mcp.col.transport')}</th>
              <th>{t('mcp.col.target')}</th>
              <th>{t('mcp.col.verdict')}</th>
              <th>{t('mcp.col.on')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {servers.map((row, i) => (
              <tr key={`${row.name}-${i}`} data-testid="mcp-row" data-name={row.name}>
                <td>
                  <code>{row.name}</code>
                </td>
                <td>{sourceText(t, row)}</td>
                <td>{row.transport ?? ''}</td>
                <td>
                  <code className="mcp-target">{row.target ?? ''}</code>
                </td>
                <td>{verdictText(t, row.compatibilityStatus)}</td>
                <td>
                  <input
                    type="checkbox"
                    role="switch"
                    aria-label={row.name}
                    data-testid="mcp-switch"
                    checked={row.enabled}
                    disabled={busy}
                    onChange={(e) => void toggle(row, e.currentTarget.checked)}
                  />
                </td>
                <td>
                  <button type="button" disabled={doctor.running !== null} data-testid="mcp-check" onClick={() => void doctor.check(row.name)}>
                    {t('agenthooks.doctor.check')}
                  </button>{' '}
                  {!row.fromPlugin && (
                    <button type="button" disabled={busy} data-testid="mcp-remove" onClick={() => void remove(row)}>
                      {t('mcp.remove')}
                    </button>
                  )}
                  <McpSignIn name={row.name} authKind={row.authKind} transport={row.transport} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {off.length > 0 && (
        <button
          type="button"
          disabled={busy}
          data-testid="mcp-enable-all"
          onClick={() =>
            void change(async () => {
              await extensionsEnableAllMcp({ names: off });
              return null;
            })
          }
        >
          {t('mcp.enableAll')}
        </button>
      )}
      <button type="button" disabled={doctor.running !== null} data-testid="mcp-check-all" onClick={() => void doctor.check()}>
        {t('agenthooks.doctor.checkAll')}
      </button>
      <McpDoctorPanel report={doctor.report} error={doctor.error} running={doctor.running} />
      <AddServer busy={busy} onAdd={(work) => change(work)} confirm={confirm} />
    </section>
  );
}

const FIELD = { display: 'block', margin: '6px 0' } as const;

type Kind = 'stdio' | 'http' | 'sse';

function PairRows({
  rows,
  setRows,
  legend,
  testId,
  labels,
}: {
  rows: EnvRow[];
  setRows: (update: (rows: EnvRow[]) => EnvRow[]) => void;
  legend: string;
  testId: string;
  labels: { name: string; value: string; add: string; remove: string };
}) {
  const setRow = (i: number, patch: Partial<EnvRow>) => setRows((all) => all.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <fieldset>
      <legend>{legend}</legend>
      {rows.map((row, i) => (
        <div key={i} data-testid={`${testId}-row`}>
          <input aria-label={labels.name} data-testid={`${testId}-name`} value={row.name} onChange={(e) => setRow(i, { name: e.currentTarget.value })} />
          <input aria-label={labels.value} data-testid={`${testId}-value`} value={row.value} onChange={(e) => setRow(i, { value: e.currentTarget.value })} />
          <button type="button" onClick={() => setRows((all) => all.filter((_, j) => j !== i))}>
            {labels.remove}
          </button>
        </div>
      ))}
      <button type="button" data-testid={testId} onClick={() => setRows((all) => [...all, { name: '', value: '' }])}>
        {labels.add}
      </button>
    </fieldset>
  );
}

/** Adds a server reached by a command (stdio) or by a URL (HTTP or SSE, with its headers). */
function AddServer({
  busy,
  onAdd,
  confirm,
}: {
  busy: boolean;
  onAdd: (work: () => Promise<string | null>) => Promise<void>;
  confirm: (request: ConfirmRequest) => Promise<boolean>;
}) {
  const t = useT();
  const [kind, setKind] = useState<Kind>('stdio');
  const [name, setName] = useState('');
  const [command, setCommand] = useState('');
  const [args, setArgs] = useState('');
  const [env, setEnv] = useState<EnvRow[]>([]);
  const [url, setUrl] = useState('');
  const [headers, setHeaders] = useState<EnvRow[]>([]);

  const submit = () =>
    onAdd(async () => {
      const request =
        kind === 'stdio' ? { name, command, args: argsFromLines(args), env: envFromRows(env) } : { name, url, transport: kind, headers: envFromRows(headers) };
      const named = name.trim();
      // a server of that name is replaced only once the user has said so
      const outcome = await addOrReplace(
        (replace) => mcpAdd(replace ? { ...request, replace } : request),
        () => confirm({ title: t('mcp.replace.title'), body: t('mcp.replace.body', { name: named }), button: t('mcp.replace') }),
      );
      if (!outcome) return t('mcp.add.kept', { name: named });
      const { answer, replaced } = outcome;
      setName('');
      setCommand('');
      setArgs('');
      setEnv([]);
      setUrl('');
      setHeaders([]);
      return t(replaced ? 'mcp.replaced' : 'mcp.added', { name: answer.name });
    });

  return (
    <form
      className="mcp-add"
      data-testid="mcp-add-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h5>{t('mcp.add.title')}</h5>
      <label style={FIELD}>
        {t('mcp.add.name')} <input data-testid="mcp-add-name" value={name} onChange={(e) => setName(e.currentTarget.value)} />
      </label>
      <label style={FIELD}>
        {t('mcp.add.kind')}{' '}
        <select data-testid="mcp-add-kind" value={kind} onChange={(e) => setKind(e.currentTarget.value as Kind)}>
          <option value="stdio">{t('mcp.add.kind.stdio')}</option>
          <option value="http">{t('mcp.add.kind.http')}</option>
          <option value="sse">{t('mcp.add.kind.sse')}</option>
        </select>
      </label>
      {kind === 'stdio' ? (
        <>
          <label style={FIELD}>
            {t('mcp.add.command')} <input data-testid="mcp-add-command" value={command} onChange={(e) => setCommand(e.currentTarget.value)} />
          </label>
          <label style={FIELD}>
            {t('mcp.add.args')}
            <br />
            <textarea data-testid="mcp-add-args" rows={3} value={args} onChange={(e) => setArgs(e.currentTarget.value)} />
          </label>
          <PairRows
            rows={env}
            setRows={setEnv}
            legend={t('mcp.add.env')}
            testId="mcp-add-env"
            labels={{ name: t('mcp.add.envName'), value: t('mcp.add.envValue'), add: t('mcp.add.envAdd'), remove: t('mcp.add.envRemove') }}
          />
        </>
      ) : (
        <>
          <label style={FIELD}>
            {t('mcp.add.url')} <input data-testid="mcp-add-url" type="url" value={url} onChange={(e) => setUrl(e.currentTarget.value)} />
          </label>
          <PairRows
            rows={headers}
            setRows={setHeaders}
            legend={t('mcp.add.headers')}
            testId="mcp-add-header"
            labels={{ name: t('mcp.add.headerName'), value: t('mcp.add.headerValue'), add: t('mcp.add.headerAdd'), remove: t('mcp.add.headerRemove') }}
          />
        </>
      )}
      <button type="submit" disabled={busy} data-testid="mcp-add-submit">
        {t('mcp.add.submit')}
      </button>
    </form>
  );
}
