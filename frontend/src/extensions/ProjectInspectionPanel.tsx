import type { ReactNode } from 'react';
import { useT } from '../i18n/react';
import { useLoaded } from '../ui/useLoaded';
import { useDialog } from '../ui/overlay';
import { projectInspect } from '../api/extensions';

function Part({ title, testId, count, children }: { title: string; testId: string; count: number; children: ReactNode }) {
  return (
    <section data-testid={testId}>
      <h5>
        {title} <span className="muted">({count})</span>
      </h5>
      {count > 0 && <ul>{children}</ul>}
    </section>
  );
}

/**
 * The project's trust as the panel shows it: the agent's own word when its report gives one, else
 * the app's record of the project (the trust the app hands the agent); unknown only without both.
 */
export function shownTrust(reported: boolean | null | undefined, trusted: boolean | undefined): 'yes' | 'no' | 'unknown' {
  const known = typeof reported === 'boolean' ? reported : trusted;
  return known === undefined ? 'unknown' : known ? 'yes' : 'no';
}

/** The "What the agent sees" panel of a project, opened from its menu in the sidebar. */
export function ProjectInspectionPanel({ projectPath, name, trusted, onClose }: { projectPath: string; name: string; trusted?: boolean; onClose: () => void }) {
  const t = useT();
  const dialogRef = useDialog(onClose);
  const { data, error, reload } = useLoaded(projectInspect, { projectPath });
  const trust = t(`inspection.trust.${shownTrust(data?.projectTrusted, trusted)}`);
  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal search-dialog"
        role="dialog"
        aria-label={t('inspection.title', { name })}
        data-testid="inspection-panel"
        onClick={(e) => e.stopPropagation()}
        ref={dialogRef}
      >
        <h3>{t('inspection.title', { name })}</h3>
        {error && (
          <p className="form-error" data-testid="inspection-failed">
            {error}
          </p>
        )}
        {!data && !error && <p className="muted">{t('inspection.loading')}</p>}
        {data?.error && (
          <p className="form-error" role="alert" data-testid="inspection-error">
            {data.error}
          </p>
        )}
        {data && (
          <div className="inspection-body" data-testid="inspection-summary">
            <p data-testid="inspection-head">
              {t('inspection.head', { version: data.vorrelVersion ?? '—', channel: data.channel ?? '—', trust })}
            </p>
            <Part title={t('inspection.rules')} testId="inspection-rules" count={data.rules.length}>
              {data.rules.map((r) => (
                <li key={r.path}>
                  <code>{r.path}</code> {r.scope && <span className="muted">{r.scope}</span>}
                </li>
              ))}
            </Part>
            <Part title={t('inspection.plugins')} testId="inspection-plugins" count={data.plugins.length}>
              {data.plugins.map((p) => (
                <li key={p.name}>
                  {p.name} {p.enabled === false && <span className="muted">{t('inspection.off')}</span>}
                </li>
              ))}
            </Part>
            <Part title={t('inspection.skills', { n: data.skills.userInvocable })} testId="inspection-skills" count={data.skills.total}>
              {data.skills.names.map((n, i) => (
                <li key={`${n}-${i}`}>{n}</li>
              ))}
            </Part>
            <Part title={t('inspection.mcp')} testId="inspection-mcp" count={data.mcp.length}>
              {data.mcp.map((m, i) => (
                <li key={`${m.name}-${i}`}>
                  <code>{m.name}</code> <span className="muted">{[m.transport, m.target].filter(Boolean).join(' · ')}</span>
                </li>
              ))}
            </Part>
            <Part title={t('inspection.agents')} testId="inspection-agents" count={data.agents.length}>
              {data.agents.map((a, i) => (
                <li key={`${a.name}-${i}`}>
                  {a.name} <span className="muted">{a.source}</span>
                </li>
              ))}
            </Part>
            <Part title={t('inspection.hooks')} testId="inspection-hooks" count={data.hooksCount}>
              {data.hooks.map((h, i) => (
                <li key={i}>{[h.event, h.hookType, h.target].filter(Boolean).join(' · ')}</li>
              ))}
            </Part>
            <Part title={t('inspection.layers')} testId="inspection-layers" count={data.configLayers.length}>
              {data.configLayers.map((l, i) => (
                <li key={i}>{[l.role, l.path].filter(Boolean).join(' · ')}</li>
              ))}
            </Part>
            <Part title={t('inspection.models')} testId="inspection-models" count={data.modelsHints.length}>
              {data.modelsHints.map((m) => (
                <li key={m}>
                  <code>{m}</code>
                </li>
              ))}
            </Part>
            <p data-testid="inspection-permissions">
              {t('inspection.permissions', { loaded: data.permissions.loaded, sources: data.permissions.sourcesCount })}
              {data.permissions.managedSettingsActive && ` ${t('inspection.managed', { path: data.permissions.managedSettingsPath ?? '' })}`}
            </p>
          </div>
        )}
        <div className="prompt-actions">
          <button type="button" data-testid="inspection-reload" onClick={reload}>
            {t('inspection.reload')}
          </button>
          <button type="button" className="primary" data-testid="inspection-close" onClick={onClose}>
            {t('inspection.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
