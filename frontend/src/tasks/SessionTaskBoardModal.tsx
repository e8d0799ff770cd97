import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { ModalFrame } from './ModalFrame';
import { PLAN_COLUMNS, planBoard, planProgress, type LivePlan } from './taskModel';
import { TaskProgress } from './TaskProgress';
import { sessionAgentPlanSnapshot, sessionPlanChromeGet } from '../api/session';

interface StoredPlan {
  entries?: unknown;
  body?: string;
  awaitingAgentApproval?: boolean;
}

interface Snapshot {
  found: boolean;
  awaitingPlanApproval: boolean;
  planBody: string | null;
}

/** A chat's plan as a board: its entries by status, from the live plan or the stored plan bar, and the agent's plan file. */
export default function SessionTaskBoardModal({ sessionId, title, live, onClose }: { sessionId: string; title: string; live?: LivePlan; onClose(): void }) {
  const t = useT();
  const [stored, setStored] = useState<StoredPlan | null>(null);
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    sessionPlanChromeGet({ sessionId }).then(
      (p) => alive && setStored(p),
      (e: unknown) => alive && setError(errorText(e)),
    );
    sessionAgentPlanSnapshot({ sessionId }).then(
      (s) => alive && setSnapshot(s),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [sessionId]);
  // what arrived in this page's life is newer than the stored copy
  const entries = live && Array.isArray(live.entries) && live.entries.length ? live.entries : stored?.entries;
  const board = planBoard(entries);
  const empty = PLAN_COLUMNS.every((c) => board[c].length === 0);
  return (
    <ModalFrame title={t('tasks.board.title', { title })} testId="task-board" wide onClose={onClose}>
      {error && <p className="error" role="alert">{error}</p>}
      {(snapshot?.awaitingPlanApproval || stored?.awaitingAgentApproval) && <p className="notice">{t('tasks.board.awaiting')}</p>}
      <TaskProgress progress={planProgress(entries)} />
      {empty ? (
        <p className="muted" data-testid="task-board-empty">{t('tasks.board.none')}</p>
      ) : (
        <div className="plan-board">
          {PLAN_COLUMNS.map((c) => (
            <section key={c} className="kanban-column" data-testid={`task-board-${c}`}>
              <h4>
                <span>{t(`tasks.board.col.${c}`)}</span>
                <span className="muted">{board[c].length}</span>
              </h4>
              <ol>
                {board[c].map((text, i) => (
                  <li key={`${i}-${text}`}>{text}</li>
                ))}
              </ol>
            </section>
          ))}
        </div>
      )}
      {snapshot?.planBody && (
        <details>
          <summary>{t('tasks.board.planFile')}</summary>
          <pre className="pre">{snapshot.planBody}</pre>
        </details>
      )}
    </ModalFrame>
  );
}
