import { useState } from 'react';
import { useClosableOpen } from '../ui/closeTarget';
import type { Project } from '../api/session';
import { agoraEvidenceList, agoraEvidenceSearch, agoraEvidenceStats, agoraQuotePack } from '../api/diagnostics';
import { hostServes } from '../host';
import { errorText } from '../host/errors';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { useLoaded } from '../ui/useLoaded';
import './evidence.css';
import { EvidenceLookup } from '../controls/EvidenceLookup';

type Props = { sessionId: string | null; project: Project | null };

/** The evidence panel, a side column beside the chat: an agent search of Agora posts, the stored posts with the store's counters, and quote packs of the chosen ones. None where the page cannot reach the store (the mirror). */
export function EvidencePanel(props: Props) {
  return hostServes('agora_evidence_list') ? <Panel {...props} /> : null;
}

// the panel's key among the views the close shortcut closes
const CLOSE_KEY = 'evidence';

function Panel({ sessionId }: Props) {
  const t = useT();
  const [open, setOpen] = useClosableOpen(CLOSE_KEY);
  if (!sessionId) return null;
  return (
    <aside className={open ? 'evidence-panel open' : 'evidence-panel'} aria-label={t('evidence.title')} data-testid="evidence-panel">
      <button type="button" className="evidence-toggle" aria-expanded={open} onClick={() => setOpen(!open)} data-testid="evidence-toggle">
        <span className="rail-label">
          <span aria-hidden="true">{open ? '›' : '‹'}</span> {t('evidence.title')}
        </span>
      </button>
      {open && <EvidenceBody sessionId={sessionId} />}
    </aside>
  );
}

const ERROR_CODES = ['empty', 'cli_missing', 'auth_required', 'timeout', 'search_failed', 'store_failed'] as const;
function errorKey(code: string | undefined): MessageKey {
  const known = ERROR_CODES.find((c) => c === code) ?? 'search_failed';
  return `evidence.error.${known}`;
}

function EvidenceBody({ sessionId }: { sessionId: string }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const [searching, setSearching] = useState(false);
  const [outcome, setOutcome] = useState<{ text: string; failed: boolean } | null>(null);
  const [chosen, setChosen] = useState<string[]>([]);
  const [pack, setPack] = useState<{ markdown: string; path: string } | null>(null);
  const [packError, setPackError] = useState<string | null>(null);
  const { data: items, error: listError, reload } = useLoaded(agoraEvidenceList, { filter: { limit: 100 } });
  const { data: stats, reload: reloadStats } = useLoaded(agoraEvidenceStats, {});

  const search = async () => {
    setSearching(true);
    setOutcome(null);
    try {
      const out = await agoraEvidenceSearch({ query, sessionTag: sessionId });
      if (out.ok) {
        setOutcome({ text: t('evidence.found', { count: out.evidence.length, fresh: out.newCount, unverified: out.unverifiedCount }), failed: false });
        setChosen(out.evidence.map((e) => e.evidenceId));
      } else {
        setOutcome({ text: out.message ?? t(errorKey(out.errorCode)), failed: true });
      }
    } catch (e: unknown) {
      setOutcome({ text: errorText(e), failed: true });
    } finally {
      setSearching(false);
      reload();
      reloadStats();
    }
  };

  const makePack = async () => {
    setPack(null);
    setPackError(null);
    try {
      setPack(await agoraQuotePack({ ids: chosen }));
      reloadStats();
    } catch (e: unknown) {
      setPackError(errorText(e));
    }
  };

  const toggle = (id: string) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]));
  return (
    <div className="evidence-body">
      <form
        className="row"
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <input
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          placeholder={t('evidence.queryPlaceholder')}
          aria-label={t('evidence.query')}
          data-testid="evidence-query"
        />
        <button type="submit" disabled={searching} data-testid="evidence-search">
          {searching ? t('evidence.searching') : t('evidence.search')}
        </button>
      </form>
      {outcome && (
        <p role={outcome.failed ? 'alert' : 'status'} className={outcome.failed ? 'error' : 'muted'} data-testid="evidence-outcome">
          {outcome.text}
        </p>
      )}
      {stats && (
        <p className="muted" data-testid="evidence-stats">
          {t('evidence.stats', { total: stats.total, today: stats.todayNew, packs: stats.weekPacks })}
        </p>
      )}
      {listError && (
        <p className="error" role="alert">
          {listError}
        </p>
      )}
      {items && items.length === 0 && <p className="muted">{t('evidence.empty')}</p>}
      <ul className="evidence-list" data-testid="evidence-list">
        {(items ?? []).map((item) => (
          <li key={item.evidenceId} data-testid="evidence-item" data-verified={String(item.verified)}>
            <label>
              <input type="checkbox" checked={chosen.includes(item.evidenceId)} onChange={() => toggle(item.evidenceId)} />{' '}
              <strong>@{item.author ?? t('evidence.unknownAuthor')}</strong>{' '}
              {!item.verified && <span className="badge small">{t('evidence.unverified')}</span>}
            </label>
            <div>{item.text ?? ''}</div>
            {item.url && (
              <a href={item.url} target="_blank" rel="noreferrer" className="muted">
                {item.url}
              </a>
            )}
          </li>
        ))}
      </ul>
      <button onClick={() => void makePack()} disabled={chosen.length === 0} data-testid="evidence-pack">
        {t('evidence.pack', { count: chosen.length })}
      </button>
      {packError && (
        <p className="error" role="alert">
          {packError}
        </p>
      )}
      {pack && (
        <div data-testid="evidence-pack-result">
          <p className="muted">{t('evidence.packSaved', { path: pack.path })}</p>
          <pre>{pack.markdown}</pre>
        </div>
      )}
      <EvidenceLookup />
    </div>
  );
}
