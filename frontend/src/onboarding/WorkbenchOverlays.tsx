import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import { sessionCreate, type Project, type SessionRow } from '../api/session';
import { errorText } from '../host/errors';
import { firstRun, recordTour, recordWhatsNew, TOUR_OPEN_EVENT, tourSeen, WHATS_NEW_OPEN_EVENT, whatsNewDue } from './firstRun';
import type { PaletteAction } from './palette';
import { RELEASE_VERSION } from './version';
import { isShortcut, storedRemap } from '../settings/shortcuts';

const CommandPalette = lazy(() => import('./CommandPalette'));
const ProductTutorial = lazy(() => import('./ProductTutorial'));
const WhatsNewModal = lazy(() => import('./WhatsNewModal'));

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** Puts a slash command into the composer of the chat pane, ready to be completed and sent. */
function startSlashCommand(name: string, navigate: (hash: string) => void): void {
  const fill = () => {
    const input = document.querySelector<HTMLTextAreaElement>('[data-testid="composer-input"]');
    if (!input) return false;
    // the composer is a controlled field: set the value as typing would, so it sees the change
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set?.call(input, `/${name} `);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.focus();
    return true;
  };
  if (!toChatPane(navigate) && fill()) return;
  window.setTimeout(fill, 60);
}

/** Leaves a page that hides the chat (settings, automations, kanban); answers whether it did. */
function toChatPane(navigate: (hash: string) => void): boolean {
  if (!/^#\/?(settings|automations|kanban|doctor)/.test(window.location.hash)) return false;
  navigate('#/workbench');
  return true;
}

/** The palette's key: Ctrl+K (⌘K on a Mac) unless the user gave it other keys in Settings › Shortcuts. */
export function isPaletteKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  return isShortcut('palette', e, storedRemap());
}

/** What the workbench shows over everything: the tour, the release notes and the command palette. */
export function WorkbenchOverlays(props: {
  sessions: readonly SessionRow[];
  projects: readonly Project[];
  open(sessionId: string): void;
  navigate(hash: string): void;
}) {
  const { sessions, projects, open, navigate } = props;
  const [palette, setPalette] = useState(false);
  const [tour, setTour] = useState(() => firstRun.tourDue && !tourSeen(storage()));
  const [whatsNew, setWhatsNew] = useState(() => !tour && whatsNewDue(storage(), RELEASE_VERSION));
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    firstRun.tourDue = false;
    // capture: the palette takes the key before the workbench's own handlers see it
    const onKey = (e: KeyboardEvent) => {
      if (!isPaletteKey(e)) return;
      e.preventDefault();
      e.stopPropagation();
      setPalette((shown) => !shown);
    };
    const onWhatsNew = () => setWhatsNew(true);
    const onTour = () => setTour(true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener(WHATS_NEW_OPEN_EVENT, onWhatsNew);
    window.addEventListener(TOUR_OPEN_EVENT, onTour);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener(WHATS_NEW_OPEN_EVENT, onWhatsNew);
      window.removeEventListener(TOUR_OPEN_EVENT, onTour);
    };
  }, []);

  const openChat = useCallback(
    (id: string) => {
      setPalette(false);
      toChatPane(navigate);
      open(id);
    },
    [navigate, open],
  );

  const run = useCallback(
    (action: PaletteAction) => {
      setPalette(false);
      switch (action.kind) {
        case 'open-chat':
          return openChat(action.sessionId);
        case 'open-project': {
          const latest = sessions
            .filter((s) => s.projectId === action.projectId && !s.archived)
            .sort((a, b) => String(b.updatedAt ?? '').localeCompare(String(a.updatedAt ?? '')))[0];
          if (latest) return openChat(latest.id);
          return void sessionCreate(action.projectId).then(
            (row) => openChat(row.id),
            (e: unknown) => setFailure(errorText(e)),
          );
        }
        case 'navigate':
          return navigate(action.hash);
        case 'slash':
          return startSlashCommand(action.name, navigate);
        case 'tour':
          return setTour(true);
        case 'whats-new':
          return setWhatsNew(true);
      }
    },
    [navigate, openChat, sessions],
  );

  return (
    <Suspense fallback={null}>
      {palette && <CommandPalette sessions={sessions} projects={projects} onRun={run} onOpenChat={openChat} onClose={() => setPalette(false)} />}
      {tour && (
        <ProductTutorial
          onEnd={(how) => {
            recordTour(storage(), how, new Date());
            setTour(false);
          }}
        />
      )}
      {whatsNew && !tour && (
        <WhatsNewModal
          onClose={() => {
            recordWhatsNew(storage(), RELEASE_VERSION);
            setWhatsNew(false);
          }}
        />
      )}
      {failure && (
        <div className="toast" role="alert" data-testid="palette-failure" onClick={() => setFailure(null)}>
          {failure}
        </div>
      )}
    </Suspense>
  );
}
