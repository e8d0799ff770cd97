import { useEffect, useState } from 'react';
import { hostServes, windowLabel } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { focusMainWindow } from '../api/desktop';
import { sessionInterruptContext } from '../api/session';
import type { InterruptedTool } from '../host/contract';

/**
 * Above a chat: the tool its last turn was running when the app stopped, so the user knows what
 * may be half done.
 */
export function ChatNotices({ sessionId, state }: { sessionId: string | null; state: string | null }) {
  const t = useT();
  const [cut, setCut] = useState<{ id: string; tool: InterruptedTool } | null>(null);
  const [dismissed, setDismissed] = useState<string | null>(null);
  useEffect(() => {
    if (!sessionId || !hostServes('session_interrupt_context')) return;
    let live = true;
    sessionInterruptContext({ sessionId }).then(
      (tool) => live && setCut(tool ? { id: sessionId, tool } : null),
      () => live && setCut(null),
    );
    return () => {
      live = false;
    };
  }, [sessionId]);
  // A new turn under way replaces what the interrupted one left.
  const busy = state === 'streaming' || state === 'awaiting_permission' || state === 'connecting';
  if (!cut || cut.id !== sessionId || dismissed === sessionId || busy) return null;
  const name = cut.tool.title || cut.tool.toolName || '';
  return (
    <div className="notice-banner warning" role="status" data-testid="interrupt-notice">
      <span>{t('controls.interrupted', { tool: name })}</span>
      {cut.tool.command && <code className="small"> {cut.tool.command}</code>}
      <button type="button" className="link-button" data-testid="interrupt-notice-dismiss" onClick={() => setDismissed(sessionId)}>
        {t('controls.dismiss')}
      </button>
    </div>
  );
}

/** In a chat's own window: a way back to the main window, which may be hidden in the tray. */
export function MainWindowLink() {
  const t = useT();
  const [error, setError] = useState<string | null>(null);
  const label = windowLabel();
  if (label === null || label === 'main') return null;
  return (
    <div className="form-actions" data-testid="main-window-link">
      <button type="button" className="link-button" data-testid="focus-main-window" onClick={() => void focusMainWindow().catch((e: unknown) => setError(errorText(e)))}>
        {t('controls.mainWindow')}
      </button>
      {error && (
        <span className="form-error" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
