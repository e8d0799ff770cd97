/** The chat pane: the transcript of the viewed chat with its banners, prompt bars and composer. */
import { useCallback, useEffect, useState } from 'react';
import { composerPrefsSetMode, type Project } from '../api/session';
import type { Attachment } from '../files/mediaApi';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { ErrorBanner, RetryNotice, StallBanner } from './Banners';
import { ChatView } from './ChatView';
import { Composer } from './Composer';
import type { QueueControls } from './QueuePanel';
import type { ConfirmRequest } from '../ui/Confirm';
import type { ErrorAction } from './errorDeck';
import type { SetValue, Store } from '../ui/externalStore';
import { ModelPicker } from './ModelPicker';
import * as prefs from '../ui/prefs';
import { PlanBarSlot } from './PlanBar';
import { PermissionBar, QuestionForm } from './Prompts';
import { isBusy, isSending, turnStartedAt, waitsForStop, type Action, type StoreState } from './sessionStore';
import { useRewinding } from './rewinding';
import { findQuery, type SlashEntry } from '../ui/slash';
import { ComposerPicker } from './SearchDialog';
import { runSlashAction } from './slashActions';
import { enterPlanTurn } from './planMode';
import { SESSIONS_CHANGED_EVENT } from '../ui/sessionsChanged';
import type { Settings } from './useAppSettings';
import { ChatNotices, MainWindowLink } from '../controls/ChatNotices';


export interface ChatPaneProps {
  store: Store<StoreState, Action>;
  /** The store's state of this render. */
  state: StoreState;
  title: string | null;
  hasSessions: boolean;
  focusMessageId: string | null;
  project: Project | null;
  unsent: prefs.Unsent[];
  skills: SlashEntry[];
  skillsLoading: boolean;
  /** Reads the skills again (the slash menu opened). */
  reloadSkills?(): void;
  queue: QueueControls;
  choices: ReturnType<typeof useComposerChoices>;
  send(text: string, goalMode: boolean, attachments?: Attachment[]): boolean;
  stop(): void;
  onDeckAction(action: ErrorAction): void;
  onOpenLink(url: string): void;
  showToast(text: string, ms: number): void;
  /** What the slash menu's entries reach beyond the pane. */
  settings: Store<Settings, SetValue<Settings>> & { set(next: SetValue<Settings>): void };
  openCompact(): void;
  openSearch(): void;
  /** Saves a chat as a Markdown file, as the chat's menu does. */
  exportChat?(sessionId: string): void;
  viewSession(id: string | null): void;
  navigate(hash: string): void;
  ask(request: ConfirmRequest): Promise<boolean>;
}

/** The composer's mode, model and goal switch: kept by the workbench while other pages show. */
export function useComposerChoices() {
  const [mode, setMode] = useState<'agent' | 'plan'>('agent');
  const [model, setModel] = useState<string | null>(null);
  const [modelRevision, setModelRevision] = useState(0);
  const [goal, setGoal] = useState(false);
  return { mode, setMode, model, setModel, modelRevision, setModelRevision, goal, setGoal };
}

function readTimeouts() {
  return { permission: prefs.readPermissionTimeout(), ask: prefs.readAskTimeout() };
}

export function ChatPane(p: ChatPaneProps) {
  const { store, state, project, send, stop, showToast, settings, openCompact, openSearch, viewSession, navigate, ask } = p;
  const { mode, setMode, model, setModel, modelRevision, setModelRevision, goal, setGoal } = p.choices;
  const t = useT();
  const { dispatch } = store;
  const [timeouts, setTimeouts] = useState(readTimeouts);
  useEffect(() => {
    const names = [prefs.KEYS.permissionTimeout[1], prefs.KEYS.askTimeout[1], 'storage'];
    const onChange = () => setTimeouts(readTimeouts());
    names.forEach((n) => window.addEventListener(n, onChange));
    return () => names.forEach((n) => window.removeEventListener(n, onChange));
  }, []);

  const viewed = state.viewed;
  const projectId = project?.id ?? null;
  const live = viewed ? state.live[viewed] : undefined;
  const viewedState = live?.state ?? null;
  const permission = viewed ? state.permission[viewed] : undefined;
  const question = viewed ? state.question[viewed] : undefined;
  const plan = viewed ? state.plan[viewed] : undefined;
  const rewinding = useRewinding(viewed);

  // "/find banana" searches this chat for "banana" instead of going to the agent
  const [finding, setFinding] = useState<string | null>(null);
  const onSend = useCallback(
    (text: string, attachments: Attachment[]) => {
      const find = attachments.length === 0 ? findQuery(text) : null;
      if (find !== null) {
        setFinding(find);
        return true;
      }
      if (mode !== 'plan') return send(text, goal, attachments);
      // the chat's agent switches to plan mode before the message goes
      void enterPlanTurn({ sessionId: store.get().viewed, project })
        .then(
          (id) => {
            if (id === store.get().viewed) return;
            // a chat made for the message is listed at once
            viewSession(id);
            window.dispatchEvent(new Event(SESSIONS_CHANGED_EVENT));
          },
          (e: unknown) => showToast(errorText(e), 4000),
        )
        .finally(() => send(text, goal, attachments));
      return true;
    },
    [send, goal, mode, project, showToast, store, viewSession],
  );
  const modelNotice = useCallback((text: string) => showToast(text, 2400), [showToast]);
  const onCommand = useCallback(
    (name: string, rest: string) =>
      runSlashAction(name, rest, {
        store: store.get(),
        settings: settings.get(),
        projectId,
        openCompact,
        viewSession,
        navigate,
        setGoal,
        setComposerMode: setMode,
        mode,
        model,
        modelChanged: () => setModelRevision((n) => n + 1),
        openSearch,
        exportChat: p.exportChat,
        setSettings: settings.set,
        showToast,
        ask,
        t,
      }),
    [ask, mode, model, navigate, openCompact, openSearch, p.exportChat, projectId, setGoal, setMode, setModelRevision, settings, showToast, store, t, viewSession],
  );

  return (
    <ChatView
      sessionId={viewed}
      hasSessions={p.hasSessions}
      entries={viewed ? (state.transcripts[viewed] ?? []) : state.draftEcho ? [state.draftEcho] : []}
      loading={state.loading}
      focusMessageId={p.focusMessageId}
      title={p.title ?? live?.title ?? null}
      state={viewedState}
      waitingOnTool={live?.waitingOnTool ?? null}
      waitingForUser={!!permission || !!question || (!!plan?.waiting && plan.rpcId != null)}
      holding={rewinding ? 'rewinding' : waitsForStop(state, viewed) ? 'stopping' : null}
      turnStartedAt={turnStartedAt(state)}
      usage={viewed ? state.usage[viewed] : undefined}
      onOpenLink={p.onOpenLink}
    >
      {state.stall && (
        <StallBanner
          stall={state.stall}
          onKeepWaiting={() => dispatch({ type: 'stall', banner: null })}
          onEndTurn={() => {
            dispatch({ type: 'stall', banner: null });
            stop();
          }}
        />
      )}
      {state.retry && <RetryNotice {...state.retry} />}
      <MainWindowLink />
      <ChatNotices sessionId={viewed} state={viewedState ?? null} />
      {state.error && <ErrorBanner source={state.error.source} onAction={p.onDeckAction} />}
      {viewed && (
        <PlanBarSlot
          sessionId={viewed}
          plan={plan}
          busy={viewedState === null ? null : isBusy(viewedState)}
          dispatch={dispatch}
          onDone={(decision) => {
            if (decision === 'approved' && mode === 'plan') {
              setMode('agent');
              void composerPrefsSetMode({ projectId, sessionId: viewed, mode: 'agent' }).catch((e: unknown) => showToast(errorText(e), 4500));
            }
          }}
          onFailed={(text) => showToast(text, 4500)}
        />
      )}
      {permission && (
        <PermissionBar
          key={`${permission.sessionId}-${permission.rpcId}`}
          request={permission}
          timeoutSec={timeouts.permission}
          onGone={(text) => showToast(text, 4500)}
          onResolved={() => dispatch({ type: 'gate_answered', gate: 'permission', sessionId: permission.sessionId, rpcId: permission.rpcId })}
        />
      )}
      {question && !permission && (
        <QuestionForm
          key={`${question.sessionId}-${question.rpcId}`}
          request={question}
          timeoutSec={timeouts.ask}
          onClosed={() => dispatch({ type: 'gate_answered', gate: 'question', sessionId: question.sessionId, rpcId: question.rpcId })}
          onFailed={(text, req) => {
            if (store.get().viewed === req.sessionId) {
              dispatch({ type: 'question', request: req });
              showToast(text, 4500);
            }
          }}
        />
      )}
      {p.unsent.length > 0 && (
        <ul className="unsent-list" data-testid="unsent-list">
          {p.unsent.map((u) => (
            <li key={u.id} data-testid="unsent-message">
              <span className="muted">{t('host.unsent')}</span> {u.text}
            </li>
          ))}
        </ul>
      )}
      <div className="composer-tools">
        <ModelPicker projectId={projectId} sessionId={viewed} revision={modelRevision} onModel={setModel} onNotice={modelNotice} />
      </div>
      {finding !== null && <ComposerPicker kind="find" sessionId={viewed} initialQuery={finding} onClose={() => setFinding(null)} />}
      <Composer
        sessionId={viewed}
        projectId={projectId}
        mode={mode}
        goal={goal}
        busy={isBusy(viewedState)}
        sending={isSending(state)}
        opening={state.opening !== null}
        skills={p.skills}
        skillsLoading={p.skillsLoading}
        onSlashOpen={p.reloadSkills}
        queue={p.queue}
        onSend={onSend}
        onStop={stop}
        onCommand={onCommand}
      />
    </ChatView>
  );
}
