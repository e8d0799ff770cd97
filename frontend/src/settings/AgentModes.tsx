import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import type { HostCall } from '../api/call';
import { agentModeCommand, leaderInfo, leaderList, leaderStatus, serveStatus, type AgentModeCommand } from '../api/cli';
import type { LeaderInfo, LeaderStatus, ServeStatus } from '../host/contract';

type Note = { kind: 'ok' | 'error'; text: string } | null;

const STATES = ['running', 'stopped', 'error', 'unsupported'] as const;

/** A leader's or serve's state in the reader's words; a state this page does not know stays as the host wrote it. */
export function stateWord(t: ReturnType<typeof useT>, state: string | undefined): string {
  if (state === undefined) return '…';
  return (STATES as readonly string[]).includes(state) ? t(`modes.state.${state as (typeof STATES)[number]}`) : state;
}

/**
 * What the serve line adds to its state, in the reader's words: a port some other server holds,
 * the remote upstream the check leaves out, the CLI not found. A message of the host's this page
 * has no words for (the CLI's own reason for not serving) is shown as it came.
 */
export function serveNote(t: ReturnType<typeof useT>, serve: ServeStatus | null): string | null {
  if (!serve) return null;
  if (serve.state === 'error' && !serve.cliFound) return t('modes.serveCliMissing');
  if (serve.state === 'running' && serve.trackedPid == null && serve.portOpen) return t('modes.serveExternal', { bind: serve.bind });
  if (serve.state === 'running' && serve.remote) return t('modes.serveRemoteNotProbed');
  if (serve.state === 'running' || serve.state === 'stopped') return null;
  return serve.message;
}

/** One leader's details as a note: what it is and which version, or why they could not be read. */
export function leaderInfoNote(info: LeaderInfo): NonNullable<Note> {
  const text = [info.classification, info.version, info.error].filter(Boolean).join(' · ');
  return { kind: info.error ? 'error' : 'ok', text };
}

/** Leader and serve modes of the agent CLI: their state, start, stop and the leaders found. */
export function AgentModes() {
  const t = useT();
  const [confirmElement, ask] = useConfirm();
  const [leader, setLeader] = useState<LeaderStatus | null>(null);
  const [serve, setServe] = useState<ServeStatus | null>(null);
  const [bind, setBind] = useState('');
  const [note, setNote] = useState<Note>(null);
  const [busy, setBusy] = useState(false);

  const reload = useCallback(
    () =>
      Promise.allSettled([leaderStatus(), serveStatus()]).then(([l, s]) => {
        if (l.status === 'fulfilled') setLeader(l.value);
        if (s.status === 'fulfilled') setServe(s.value);
        const failed = [l, s].find((r) => r.status === 'rejected');
        if (failed && failed.status === 'rejected') setNote({ kind: 'error', text: errorText(failed.reason) });
      }),
    [],
  );
  useEffect(() => void reload(), [reload]);

  const run = async (call: HostCall<AgentModeCommand>, confirm?: string) => {
    if (confirm && !(await ask({ body: confirm, button: t('modes.confirmButton') }))) return;
    setBusy(true);
    setNote(null);
    try {
      const answer = await agentModeCommand(...call);
      setNote({ kind: 'ok', text: answer?.message || t('modes.done', { state: answer?.state ? stateWord(t, answer.state) : '' }) });
    } catch (e) {
      setNote({ kind: 'error', text: errorText(e) });
    } finally {
      setBusy(false);
      void reload();
    }
  };

  const listLeaders = async () => {
    setBusy(true);
    try {
      const answer = await leaderList();
      setNote(answer.error ? { kind: 'error', text: answer.error } : { kind: 'ok', text: t('modes.leadersFound', { count: answer.leaders?.length ?? 0 }) });
    } catch (e) {
      setNote({ kind: 'error', text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  const info = async (pid: number | null | undefined) => {
    try {
      setNote(leaderInfoNote(await leaderInfo({ pid: pid ?? null })));
    } catch (e) {
      setNote({ kind: 'error', text: errorText(e) });
    }
  };

  return (
    <section className="agent-modes" data-testid="agent-modes">
      {confirmElement}
      <h4>{t('modes.leaderTitle')}</h4>
      <p className="muted small">{t('modes.leaderIntro')}</p>
      <p data-testid="leader-state">
        {t('modes.state', { state: stateWord(t, leader?.state) })}
        {leader?.pid ? ` · pid ${leader.pid}` : ''}
        {leader?.message ? ` — ${leader.message}` : ''}
      </p>
      {(leader?.leaders ?? []).length > 0 && (
        <ul className="plain-list" data-testid="leader-list">
          {(leader?.leaders ?? []).map((l, i) => (
            <li key={`${l.pid ?? i}`}>
              <button type="button" className="link-button" onClick={() => void info(l.pid)}>
                pid {l.pid ?? '?'} {l.version ?? ''}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="leader-start" disabled={busy || leader?.cliSupportsLeader === false} onClick={() => void run(['leader_start', {}])}>
          {t('modes.start')}
        </button>
        <button type="button" className="secondary" data-testid="leader-stop" disabled={busy} onClick={() => void run(['leader_stop', {}])}>
          {t('modes.stop')}
        </button>
        <button type="button" className="secondary" data-testid="leader-kill-all" disabled={busy} onClick={() => void run(['leader_kill_all', {}], t('modes.killAllConfirm'))}>
          {t('modes.killAll')}
        </button>
        <button type="button" className="secondary" data-testid="leader-list-button" disabled={busy} onClick={() => void listLeaders()}>
          {t('modes.list')}
        </button>
      </div>
      <h4>{t('modes.serveTitle')}</h4>
      <p className="muted small">{t('modes.serveIntro')}</p>
      <p data-testid="serve-state">
        {t('modes.state', { state: stateWord(t, serve?.state) })}
        {serve?.bind ? ` · ${serve.bind}` : ''}
        {serveNote(t, serve) ? ` — ${serveNote(t, serve)}` : ''}
      </p>
      {serve?.connectionCliMasked && <code data-testid="serve-connection">{serve.connectionCliMasked}</code>}
      {serve?.secretOnCommandLine && (
        <p className="form-note" role="status" data-testid="serve-secret-visible">
          {t('modes.serveSecretVisible')}
        </p>
      )}
      <div className="form-actions">
        <input className="form-field" aria-label={t('modes.bind')} placeholder="127.0.0.1:8787" data-testid="serve-bind" value={bind} onChange={(e) => setBind(e.target.value)} />
        <button type="button" className="secondary" data-testid="serve-start" disabled={busy || serve?.cliSupportsServe === false} onClick={() => void run(['serve_start', { bind: bind.trim() || null, remote: null }])}>
          {t('modes.start')}
        </button>
        <button type="button" className="secondary" data-testid="serve-stop" disabled={busy} onClick={() => void run(['serve_stop', {}])}>
          {t('modes.stop')}
        </button>
      </div>
      {note && (
        <p className={note.kind === 'error' ? 'form-error' : 'form-note'} role={note.kind === 'error' ? 'alert' : 'status'} data-testid="modes-note">
          {note.text}
        </p>
      )}
    </section>
  );
}
