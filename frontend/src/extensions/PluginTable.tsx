import { useState } from 'react';
import { pluginDetails, pluginDisable, pluginEnable, pluginUpdate, pluginValidate } from '../api/extensions';
import type { PluginList, PluginRow, PluginValidateReport } from '../host/contract';
import { useT } from '../i18n/react';
import { noticeOf, providesText, type PluginCalls } from './pluginsModel';

interface Props {
  /** The list as last read. */
  listed: PluginList | null;
  calls: PluginCalls;
  onUninstall(name: string): void;
}

/** The installed plugins, each with its switch and actions, and the details or check report last asked for. */
export function PluginTable({ listed, calls, onUninstall }: Props) {
  const t = useT();
  // a switch turned until the list read again says so: the list read before the turn is stale
  const [turned, setTurned] = useState<{ of: unknown; name: string; on: boolean } | null>(null);
  const [details, setDetails] = useState<{ name: string; text: string } | null>(null);
  const [report, setReport] = useState<PluginValidateReport | null>(null);
  const list = listed?.plugins ?? [];
  const switchedOn = (p: PluginRow) => (turned && turned.of === listed && turned.name === p.name ? turned.on : p.enabled);
  const turn = (p: PluginRow, on: boolean) => {
    setTurned({ of: listed, name: p.name, on });
    void calls.run(async () => {
      try {
        return noticeOf(await (on ? pluginEnable({ name: p.name }) : pluginDisable({ name: p.name })), t(on ? 'plugins.enabled' : 'plugins.disabled', { name: p.name }));
      } catch (failure) {
        setTurned(null);
        throw failure;
      }
    });
  };
  const showDetails = (p: PluginRow) =>
    void calls.run(async () => {
      const answer = await pluginDetails({ name: p.name });
      setDetails({ name: answer.name, text: answer.details });
      return null;
    }, false);
  const validate = (p: PluginRow) =>
    void calls.run(async () => {
      setReport(await pluginValidate({ pathOrName: p.path ?? p.name }));
      return null;
    }, false);
  return (
    <>
      {list.length > 0 && (
        <table className="mcp-table" data-testid="plugins-list">
          <thead>
            <tr>
              <th>{t('plugins.col.name')}</th>
              <th>{t('plugins.col.scope')}</th>
              <th>{t('plugins.col.provides')}</th>
              <th>{t('plugins.col.on')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((p, i) => (
              <PluginLine key={`${p.name}-${i}`} plugin={p} calls={calls} on={switchedOn(p)} onTurn={(on) => turn(p, on)} onDetails={() => showDetails(p)} onValidate={() => validate(p)} onUninstall={() => onUninstall(p.name)} />
            ))}
          </tbody>
        </table>
      )}
      {details && (
        <div className="form-note" data-testid="plugin-details-text">
          <strong>{details.name}</strong>
          <pre>{details.text || t('plugins.noDetails')}</pre>
        </div>
      )}
      {report && (
        <div className={report.ok ? 'form-note' : 'form-error'} data-testid="plugin-validate-report">
          {report.messages.map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </div>
      )}
    </>
  );
}

interface LineProps {
  plugin: PluginRow;
  calls: PluginCalls;
  on: boolean;
  onTurn(on: boolean): void;
  onDetails(): void;
  onValidate(): void;
  onUninstall(): void;
}

function PluginLine({ plugin: p, calls, on, onTurn, onDetails, onValidate, onUninstall }: LineProps) {
  const t = useT();
  const { busy } = calls;
  const meta = calls.metaOf(p.name);
  return (
    <tr data-testid="plugin-row" data-name={p.name}>
      <td>
        <strong>{meta?.displayName ?? p.name}</strong> {p.version && <span className="muted">{p.version}</span>}
        {p.status !== 'installed' && <span className="muted"> · {p.status}</span>}
        {meta?.description && <div className="muted small">{meta.description}</div>}
      </td>
      <td>{p.scope ?? ''}</td>
      <td>{providesText(p.provides, t)}</td>
      <td>
        <input type="checkbox" role="switch" aria-label={p.name} data-testid="plugin-switch" checked={on} disabled={busy} onChange={(e) => onTurn(e.currentTarget.checked)} />
      </td>
      <td className="prompt-actions">
        <button type="button" disabled={busy} data-testid="plugin-update" onClick={() => void calls.run(async () => noticeOf(await pluginUpdate({ name: p.name }), t('plugins.updated')))}>
          {t('plugins.update')}
        </button>
        <button type="button" disabled={busy} data-testid="plugin-details" onClick={onDetails}>
          {t('plugins.details')}
        </button>
        <button type="button" disabled={busy} data-testid="plugin-validate" onClick={onValidate}>
          {t('plugins.validate')}
        </button>
        <button type="button" className="danger" disabled={busy} data-testid="plugin-uninstall" onClick={onUninstall}>
          {t('plugins.uninstall')}
        </button>
      </td>
    </tr>
  );
}
