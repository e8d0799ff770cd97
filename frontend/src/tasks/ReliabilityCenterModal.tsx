import { useEffect, useMemo, useState } from 'react';
import type { SessionRow } from '../api/session';
import { AuditLedgerSection } from '../diagnostics/AuditLedgerSection';
import { hostDownloadOf, startHostDownload } from '../diagnostics/hostDownload';
import { listen } from '../host';
import { errorText } from '../host/errors';
import type { MessageKey } from '../i18n/en';
import { useFormats, useT } from '../i18n/react';
import * as prefs from '../ui/prefs';
import { shownTitle } from '../ui/chatTitle';
import { ModalFrame } from './ModalFrame';
import { readStalls, stalledSessions, stallTimeline, type StallRecord } from './taskModel';
import { exportSupportBundle } from '../api/diagnostics';

const TIERS = ['pre_first_token', 'working_tools', 'post_output', 'post_first_token', 'maybe_done'];

/** The stored stalls, read again whenever the history changes (in this window or another). */
function useStoredStalls(): StallRecord[] {
  const [raw, setRaw] = useState(() => prefs.readRaw(prefs.KEYS.stallHistory[0]));
  useEffect(() => {
    const onChange = () => setRaw(prefs.readRaw(prefs.KEYS.stallHistory[0]));
    window.addEventListener(prefs.KEYS.stallHistory[1], onChange);
    window.addEventListener('storage', onChange);
    return () => {
      window.removeEventListener(prefs.KEYS.stallHistory[1], onChange);
      window.removeEventListener('storage', onChange);
    };
  }, []);
  return useMemo(() => readStalls(raw), [raw]);
}

/** Stalls of every chat reported while the centre is open, with what the host said of each. */
function useLiveStalls(): StallRecord[] {
  const [live, setLive] = useState<StallRecord[]>([]);
  useEffect(
    () =>
      listen('session://stream_stall', (p) => {
        const sessionId = typeof p?.sessionId === 'string' && p.sessionId ? p.sessionId : null;
        const seconds = typeof p?.stallSeconds === 'number' ? Math.round(p.stallSeconds) : 0;
        const record: StallRecord = {
          sessionId,
          seconds,
          at: Date.now(),
          tier: typeof p?.tier === 'string' ? p.tier : null,
          sawModelOutput: typeof p?.sawModelOutput === 'boolean' ? p.sawModelOutput : null,
          sawToolActivity: typeof p?.sawToolActivity === 'boolean' ? p.sawToolActivity : null,
        };
        setLive((l) => [...l, record].slice(-100));
      }),
    [],
  );
  return live;
}

/** The reliability centre: a chat's stall timeline, the audit ledger and the support bundle. */
export default function ReliabilityCenterModal({ sessions, sessionId, onClose }: { sessions: readonly SessionRow[]; sessionId: string | null; onClose(): void }) {
  const t = useT();
  const formats = useFormats();
  const stored = useStoredStalls();
  const live = useLiveStalls();
  const all = useMemo(() => [...stored, ...live], [stored, live]);
  const [chosen, setChosen] = useState<string>(sessionId ?? '');
  const timeline = useMemo(() => stallTimeline(all, chosen || null), [all, chosen]);
  const [bundle, setBundle] = useState<{ text: string; failed: boolean } | 'running' | null>(null);
  const titleOf = (id: string) => shownTitle(sessions.find((s) => s.id === id)?.title, t('sidebar.untitledSession'), t('sidebar.newChat'));
  const choices = useMemo(() => {
    const ids = stalledSessions(all);
    if (sessionId && !ids.includes(sessionId)) ids.unshift(sessionId);
    return ids;
  }, [all, sessionId]);

  const saveBundle = async () => {
    setBundle('running');
    try {
      // the whole timeline goes into the bundle: a support reader wants every chat's stalls
      const out = await exportSupportBundle({ stallTimelineJson: JSON.stringify(stallTimeline(all, null), null, 2) });
      // A page without a save dialog gets the bundle through the browser's download.
      const download = hostDownloadOf(out);
      if (download) startHostDownload(download);
      setBundle({
        text: download ? t('sessionExport.downloaded', { name: download.name }) : t('tasks.rel.bundleSaved', { path: out.path ?? '' }),
        failed: false,
      });
    } catch (e: unknown) {
      setBundle({ text: errorText(e), failed: true });
    }
  };

  const longest = timeline.reduce((m, r) => Math.max(m, r.seconds), 0);
  return (
    <ModalFrame title={t('tasks.rel.title')} testId="reliability-center" wide onClose={onClose}>
      <h4>{t('tasks.rel.stalls')}</h4>
      <label>
        {t('tasks.rel.session')}{' '}
        <select data-testid="reliability-session" value={chosen} onChange={(e) => setChosen(e.currentTarget.value)}>
          <option value="">{t('tasks.rel.allSessions')}</option>
          {choices.map((id) => (
            <option key={id} value={id}>
              {titleOf(id)}
            </option>
          ))}
        </select>
      </label>
      {timeline.length === 0 ? (
        <p className="muted" data-testid="stall-none">{t('tasks.rel.noStalls')}</p>
      ) : (
        <>
          <p className="muted" data-testid="stall-summary">{t('tasks.rel.summary', { count: timeline.length, seconds: longest })}</p>
          <ol className="stall-list" data-testid="stall-timeline">
            {timeline.map((r) => (
              <li key={`${r.sessionId}-${r.at}`} data-testid="stall-row" data-session-id={r.sessionId ?? ''}>
                <time dateTime={new Date(r.at).toISOString()}>{formats.dateTime(r.at)}</time>{' '}
                {!chosen && r.sessionId && <strong>{titleOf(r.sessionId)} · </strong>}
                {t('tasks.rel.stallRow', { seconds: r.seconds })}
                {r.tier && TIERS.includes(r.tier) && <span className="muted"> · {t(`tasks.rel.tier.${r.tier}` as MessageKey)}</span>}
              </li>
            ))}
          </ol>
        </>
      )}
      <div className="prompt-actions">
        <button type="button" className="primary" data-testid="reliability-bundle" disabled={bundle === 'running'} onClick={() => void saveBundle()}>
          {t('tasks.rel.bundle')}
        </button>
      </div>
      {bundle === 'running' && <p className="muted" role="status">{t('tasks.rel.bundleRunning')}</p>}
      {bundle && bundle !== 'running' && (
        <p role={bundle.failed ? 'alert' : 'status'} className={bundle.failed ? 'error' : 'muted'} data-testid="reliability-bundle-outcome">
          {bundle.text}
        </p>
      )}
      <h4>{t('tasks.rel.ledger')}</h4>
      <AuditLedgerSection />
    </ModalFrame>
  );
}
