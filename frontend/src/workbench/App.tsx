import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  projectsList,
  sessionMessages,
  sessionSend,
  sessionsList,
  type ChatMessageStored,
  type Project,
  type SessionMeta,
} from '../api/session';
import { BootGate } from '../BootGate';
import { errorText } from '../host/errors';
import { invoke, listen, windowLabel } from '../host';
import { useT } from '../i18n/react';
import { readLastSettingsRoute } from '../routes/settings';
import { parseWorkbenchRoute, sessionWindowTarget, type WorkbenchRoute } from '../routes/workbench';
import { ChatView } from './ChatView';
import { SettingsOverlay } from './SettingsOverlay';
import { Sidebar } from './Sidebar';
import { StreamAssembler, flushPeriodMs, type AssembledChunk, type StreamChunk } from './stream';

const AutomationsPage = lazy(() => import('./Panes').then((m) => ({ default: m.AutomationsPage })));
const KanbanBoardPage = lazy(() => import('./Panes').then((m) => ({ default: m.KanbanBoardPage })));

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function currentRoute(): WorkbenchRoute {
  return parseWorkbenchRoute(window.location.hash, readLastSettingsRoute(storage()));
}

/** Applies delivered stream chunks of one session to its transcript. */
export function applyChunks(messages: ChatMessageStored[], chunks: AssembledChunk[]): ChatMessageStored[] {
  let next = messages;
  for (const chunk of chunks) {
    const index = next.findIndex((m) => m.id === chunk.messageId);
    const base: ChatMessageStored =
      index >= 0 ? next[index]! : { id: chunk.messageId, role: 'assistant', content: '', thought: null };
    const updated =
      chunk.kind === 'thought' || chunk.kind === 'reasoning'
        ? { ...base, thought: (base.thought ?? '') + chunk.text }
        : { ...base, content: base.content + chunk.text };
    next = index >= 0 ? next.map((m, i) => (i === index ? updated : m)) : [...next, updated];
  }
  return next;
}

export default function App() {
  const t = useT();
  const [route, setRoute] = useState<WorkbenchRoute>(currentRoute);
  const [booting, setBooting] = useState(true);
  const [projects, setProjects] = useState<Project[]>([]);
  const [sessions, setSessions] = useState<SessionMeta[]>([]);
  const [chosen, setChosen] = useState<string | null>(() => sessionWindowTarget(route, windowLabel()));
  const [errors, setErrors] = useState<{ id: number; text: string }[]>(() =>
    route.kind === 'invalid-session' ? [{ id: 0, text: t('session.invalidLink') }] : [],
  );
  const [messages, setMessages] = useState<ChatMessageStored[]>([]);
  const [loadingMessages, setLoadingMessages] = useState(chosen !== null);
  const [streamingId, setStreamingId] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const selectedRef = useRef<string | null>(chosen);
  const errorSeq = useRef(0);

  const report = useCallback((error: unknown) => {
    errorSeq.current += 1;
    const id = errorSeq.current;
    setErrors((list) => [...list, { id, text: errorText(error) }]);
  }, []);

  /** Shows a session; `keepTranscript` keeps what a send from a new chat already shows. */
  const showSession = useCallback((id: string | null, keepTranscript = false) => {
    selectedRef.current = id;
    setChosen(id);
    if (!keepTranscript) {
      setMessages([]);
      setStreamingId(null);
    }
    setLoadingMessages(id !== null && !keepTranscript);
  }, []);

  useEffect(() => {
    const onHash = () => {
      const next = currentRoute();
      setRoute(next);
      // a session link selects that session; an invalid one is refused with a notice
      if (next.kind === 'session') showSession(next.sessionId);
      else if (next.kind === 'invalid-session') report(t('session.invalidLink'));
    };
    window.addEventListener('hashchange', onHash);
    return () => window.removeEventListener('hashchange', onHash);
  }, [showSession, report, t]);

  const reloadSessions = useCallback(() => sessionsList().then(setSessions, report), [report]);

  useEffect(() => {
    let alive = true;
    Promise.allSettled([projectsList(), sessionsList()]).then(([p, s]) => {
      if (!alive) return;
      if (p.status === 'fulfilled') setProjects(p.value);
      else report(p.reason);
      if (s.status === 'fulfilled') setSessions(s.value);
      else report(s.reason);
      setBooting(false);
    });
    return () => {
      alive = false;
    };
  }, [report]);

  useEffect(() => {
    if (!chosen) return;
    let alive = true;
    sessionMessages(chosen)
      .then((rows) => alive && setMessages((live) => applyLive(rows, live)), (e: unknown) => alive && report(e))
      .finally(() => alive && setLoadingMessages(false));
    return () => {
      alive = false;
    };
  }, [chosen, report]);

  useEffect(() => {
    const cores = typeof navigator === 'undefined' ? undefined : navigator.hardwareConcurrency;
    const assembler = new StreamAssembler(
      (chunks) => {
        const mine = chunks.filter((c) => c.sessionId === selectedRef.current);
        if (mine.length === 0) return;
        setMessages((list) => applyChunks(list, mine));
        const last = mine[mine.length - 1]!;
        setStreamingId(last.done ? null : last.messageId);
      },
      flushPeriodMs(cores),
      { setTimeout: (fn, ms) => window.setTimeout(fn, ms), clearTimeout: (h) => window.clearTimeout(h as number) },
    );
    let reloadTimer: number | undefined;
    const stops = [
      listen<StreamChunk>('session://stream', (payload) => {
        if (payload && typeof payload.sessionId === 'string' && typeof payload.messageId === 'string') {
          assembler.push(payload);
        }
      }),
      listen('sessions://changed', () => {
        window.clearTimeout(reloadTimer);
        reloadTimer = window.setTimeout(() => void reloadSessions(), 150);
      }),
    ];
    return () => {
      stops.forEach((stop) => stop());
      assembler.dispose();
      window.clearTimeout(reloadTimer);
    };
  }, [reloadSessions]);

  const navigate = useCallback((hash: string) => {
    window.location.hash = hash;
  }, []);

  const closeSettings = useCallback(() => {
    window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
    setRoute({ kind: 'chat' });
  }, []);

  const select = useCallback((id: string | null) => {
    showSession(id);
    if (window.location.hash.startsWith('#/session/')) {
      window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
      setRoute({ kind: 'chat' });
    }
  }, [showSession]);

  const send = useCallback(
    (text: string) => {
      const sessionId = selectedRef.current;
      setSending(true);
      setMessages((list) => [...list, { id: `local-${Date.now()}`, role: 'user', content: text }]);
      sessionSend({ text, sessionId })
        .then((state) => {
          if (state?.sessionId && state.sessionId !== selectedRef.current) {
            showSession(state.sessionId, sessionId === null);
            void reloadSessions();
          }
        }, report)
        .finally(() => setSending(false));
    },
    [reloadSessions, report, showSession],
  );

  const addProject = useCallback(() => {
    invoke('project_add_dialog').then(
      () => projectsList().then(setProjects, report),
      report,
    );
  }, [report]);

  const focusMessageId = route.kind === 'session' ? (route.messageId ?? null) : null;
  const hasSessions = useMemo(() => sessions.some((s) => !s.archived), [sessions]);

  if (booting) return <BootGate />;

  let pane;
  if (route.kind === 'automations') pane = <AutomationsPage />;
  else if (route.kind === 'kanban') pane = <KanbanBoardPage />;
  else
    pane = (
      <ChatView
        sessionId={chosen}
        hasSessions={hasSessions}
        messages={messages}
        loading={loadingMessages}
        streaming={streamingId !== null}
        focusMessageId={focusMessageId}
        sending={sending}
        onSend={send}
      />
    );

  return (
    <div className="workbench">
      <Sidebar
        projects={projects}
        sessions={sessions}
        selectedId={chosen}
        onSelect={select}
        onAddProject={addProject}
        onOpenSettings={() => navigate('#/settings')}
      />
      <div className="workbench-main">
        {errors.length > 0 && (
          <div className="banners">
            {errors.map((e) => (
              <div key={e.id} className="error-banner" role="alert" data-testid="error-banner">
                <span>{e.text}</span>
                <button
                  type="button"
                  className="link-button"
                  onClick={() => setErrors((list) => list.filter((x) => x.id !== e.id))}
                >
                  {t('common.dismiss')}
                </button>
              </div>
            ))}
          </div>
        )}
        <Suspense fallback={null}>{pane}</Suspense>
      </div>
      {route.kind === 'settings' && <SettingsOverlay route={route} onNavigate={navigate} onClose={closeSettings} />}
    </div>
  );
}

/** Keeps messages that streamed in while the journal was loading. */
function applyLive(rows: ChatMessageStored[], live: ChatMessageStored[]): ChatMessageStored[] {
  const known = new Set(rows.map((m) => m.id));
  return [...rows, ...live.filter((m) => !known.has(m.id) && !m.id.startsWith('local-'))];
}
