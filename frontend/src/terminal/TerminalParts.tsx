import { lazy, Suspense, useState } from 'react';
import { useT } from '../i18n/react';
import { hintSize } from '../ui/hintSize';
import { terminalState, type TabRecord } from './terminalApi';

// xterm is loaded when the first tab opens, never with the page itself.
const XtermView = lazy(() => import('./XtermView'));

/** The tabs of the panel's terminals, each with its end once its shell exited, and its close button. */
export function TerminalTabs({ tabs, active, onPick, onClose }: { tabs: TabRecord[]; active: number | null; onPick(key: number): void; onClose(tab: TabRecord): void }) {
  const t = useT();
  return (
    <div className="bottom-terminal-tabs" role="tablist">
      {tabs.map((tab) => (
        <span key={tab.key} className="bottom-terminal-tab">
          <button
            type="button"
            role="tab"
            aria-selected={tab.key === active}
            onClick={() => onPick(tab.key)}
          >
            {tab.title}
            {tab.exitCode !== undefined && (
              <span className="terminal-ended" data-testid="terminal-ended">
                {' '}
                {tab.exitCode === null ? t('terminal.ended') : t('terminal.exited', { code: String(tab.exitCode) })}
              </span>
            )}
          </button>
          <button type="button" className="link-button" aria-label={t('terminal.close', { name: tab.title })} onClick={() => onClose(tab)}>
            ×
          </button>
        </span>
      ))}
    </div>
  );
}

/** A terminal on an SSH host, by its alias. */
export function SshOpen({ hint, onOpen }: { hint: string; onOpen(alias: string): void }) {
  const t = useT();
  const [alias, setAlias] = useState('');
  return (
    <form
      className="bottom-terminal-ssh"
      onSubmit={(e) => {
        e.preventDefault();
        const value = alias.trim();
        if (value) onOpen(value);
      }}
    >
      <input
        value={alias}
        placeholder={hint}
        size={hintSize(hint, 12)}
        aria-label={t('terminal.sshAlias')}
        onChange={(e) => setAlias(e.target.value)}
        data-testid="terminal-ssh-alias"
      />
      <button type="submit" disabled={!alias.trim()} aria-label={t('terminal.sshOpen')}>
        <span aria-hidden="true" className="bar-sign">
          ↵
        </span>
        <span className="bar-words">{t('terminal.sshOpen')}</span>
      </button>
    </form>
  );
}

interface PaneProps {
  tab: TabRecord;
  shown: boolean;
  /** The tab the user just opened or picked: its screen takes the keyboard. */
  takeFocus: boolean;
  onReopen(): void;
  onExit(code: number | null): void;
}

/** A tab's screen, with why it could not start, or its end and a new terminal in its place. */
export function TerminalPane({ tab, shown, takeFocus, onReopen, onExit }: PaneProps) {
  const t = useT();
  return (
    <div className="bottom-terminal-pane" hidden={!shown} role="tabpanel">
      {tab.error && (
        <p className="error-banner" role="alert">
          {tab.error}
        </p>
      )}
      {tab.exitCode !== undefined && (
        <p className="bottom-terminal-ended" data-testid="terminal-ended-note">
          {tab.exitCode === null ? t('terminal.ended') : t('terminal.exited', { code: String(tab.exitCode) })}{' '}
          <button
            type="button"
            onClick={onReopen}
            data-testid="terminal-reopen"
          >
            {t('terminal.new')}
          </button>
        </p>
      )}
      {tab.sessionId && (
        <Suspense fallback={<p className="bottom-terminal-empty">{t('terminal.loading')}</p>}>
          <XtermView sessionId={tab.sessionId} router={terminalState.router} active={shown} takeFocus={takeFocus} onExit={onExit} />
        </Suspense>
      )}
    </div>
  );
}
