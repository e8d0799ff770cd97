import { useEffect, useState } from 'react';
import type { AgentCatalog, ExtensionSwitches } from '../host/contract';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { agentsCatalog } from '../api/agentOptions';
import { extensionsGet, skillRoots } from '../api/extensions';
import { sourceWord } from '../extensions/skillsModel';

const offCount = (m: Record<string, unknown>) => Object.values(m).filter((on) => on === false).length;

/**
 * Settings › Extensions › Skills: how many skills and MCP servers are switched off, and the folders
 * the skill editor may write in. `stamp` changes whenever the list around it was read again.
 */
export function ExtensionsSummary({ projectPath, stamp }: { projectPath: string | null; stamp: unknown }) {
  const t = useT();
  const [switches, setSwitches] = useState<ExtensionSwitches | null>(null);
  const [roots, setRoots] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    extensionsGet().then(
      (s) => live && setSwitches(s),
      (e: unknown) => live && setError(errorText(e)),
    );
    skillRoots({ projectPath }).then(
      (r) => live && setRoots(Array.isArray(r) ? r : []),
      () => live && setRoots([]),
    );
    return () => {
      live = false;
    };
  }, [projectPath, stamp]);
  if (error) return <p className="form-error" role="alert">{error}</p>;
  if (!switches) return null;
  return (
    <div className="muted small" data-testid="extensions-summary">
      <p data-testid="extensions-switches">
        {t('controls.switchesOff', { skills: offCount(switches.skills), mcp: offCount(switches.mcp) })}
        {switches.discoverExternalSkills ? ` ${t('controls.discoverOn')}` : ''}
      </p>
      {roots.length > 0 && (
        <p data-testid="extensions-skill-roots">
          {t('controls.skillRoots')}{' '}
          {roots.map((r, i) => (
            <span key={r}>
              {i > 0 && ', '}
              <code>{r}</code>
            </span>
          ))}
        </p>
      )}
    </div>
  );
}

/** Settings › Extensions › Agents: every agent the agent CLI can hand work to, and where each comes from. */
export function AgentsCatalog() {
  const t = useT();
  const [catalog, setCatalog] = useState<AgentCatalog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    agentsCatalog({}).then(
      (c) => live && (setCatalog(c), setError(null)),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [round]);
  return (
    <section data-testid="agents-catalog">
      <h4>{t('controls.agentsTitle')}</h4>
      {catalog?.userDir && <p className="muted small">{t('controls.agentsUserDir', { path: catalog.userDir })}</p>}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <ul className="plain-list">
        {(catalog?.agents ?? []).map((a) => (
          <li key={`${a.source}:${a.name}`} data-testid="agents-catalog-row" data-source={a.source}>
            <strong>{a.name}</strong> <span className="badge small">{sourceWord(t, a.source)}</span>
          </li>
        ))}
      </ul>
      <button type="button" className="link-button" data-testid="agents-catalog-reload" onClick={() => setRound((r) => r + 1)}>
        {t('controls.readAgain')}
      </button>
    </section>
  );
}
