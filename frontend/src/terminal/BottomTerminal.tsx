import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Project } from '../api/session';
import { hostServes } from '../host';
import { useT } from '../i18n/react';
import { forgetClosable, registerClosable } from '../ui/closeTarget';
import { terminalState } from './terminalApi';
import './terminal.css';
import { usePanelHeight } from './panelHeight';
import { SshOpen, TerminalPane, TerminalTabs } from './TerminalParts';
import { useTerminalTabs } from './useTerminalTabs';

// the terminal's key among the views the close shortcut closes
const CLOSE_KEY = 'bottom-terminal';

type Props = { sessionId: string | null; project: Project | null };

/** The terminal tabs at the bottom of the workbench; none where the page cannot start a terminal (the mirror). */
export function BottomTerminal(props: Props) {
  return hostServes('terminal_pty_spawn') ? <TerminalPanel {...props} /> : null;
}

function TerminalPanel({ project }: Props) {
  const t = useT();
  const [open, setOpenState] = useState(() => terminalState.tabs.length > 0);
  // shown or hidden by the user (a tab opened or picked): shown again, the terminal is the newest view
  const setOpen = useCallback((next: boolean) => {
    forgetClosable(CLOSE_KEY);
    setOpenState(next);
  }, []);
  const { height, startDrag } = usePanelHeight();
  const { tabs, active, picked, pick, openTab, closeTab, patch } = useTerminalTabs(project, setOpen);
  const hint = (typeof project?.sshAlias === 'string' ? project.sshAlias : '') || t('terminal.sshPlaceholder');

  // The window's close shortcut closes the shown tab, as it closes a side view.
  const closeTabRef = useRef(closeTab);
  useLayoutEffect(() => {
    closeTabRef.current = closeTab;
  });
  const shownKey = open ? active : null;
  useEffect(() => {
    if (shownKey === null) return;
    return registerClosable(CLOSE_KEY, () => {
      const tab = terminalState.tabs.find((x) => x.key === shownKey);
      if (tab) closeTabRef.current(tab);
    });
  }, [shownKey]);

  const shown = tabs.find((tab) => tab.key === active) ?? null;

  return (
    <section className={open ? 'bottom-terminal open' : 'bottom-terminal'} aria-label={t('terminal.title')} data-testid="bottom-terminal">
      {open && (
        <div
          className="bottom-terminal-grip"
          role="separator"
          aria-orientation="horizontal"
          aria-label={t('terminal.resize')}
          onPointerDown={startDrag}
          data-testid="terminal-grip"
        />
      )}
      <div className="bottom-terminal-bar">
        <button
          type="button"
          className="bottom-terminal-toggle"
          aria-expanded={open}
          aria-label={t('terminal.title')}
          onClick={() => setOpen(!open)}
          data-testid="terminal-toggle"
        >
          <span aria-hidden="true">{open ? '▾' : '▸'}</span> <span className="bar-words">{t('terminal.title')}</span>
        </button>
        <TerminalTabs
          tabs={tabs}
          active={active}
          onPick={(key) => {
            pick(key);
            setOpen(true);
          }}
          onClose={closeTab}
        />
        <button type="button" onClick={() => void openTab(null)} data-testid="terminal-new" aria-label={t('terminal.new')}>
          {/* a phone's bar shows the sign, a wider one the words */}
          <span aria-hidden="true" className="bar-sign">
            +
          </span>
          <span className="bar-words">{t('terminal.new')}</span>
        </button>
        <SshOpen hint={hint} onOpen={(alias) => void openTab(alias)} />
      </div>
      {open && (
        <div className="bottom-terminal-body" style={{ height }} data-testid="terminal-body">
          {tabs.length === 0 && <p className="bottom-terminal-empty">{t('terminal.empty')}</p>}
          {tabs.map((tab) => (
            <TerminalPane
              key={tab.key}
              tab={tab}
              shown={tab === shown}
              takeFocus={tab.key === picked}
              onReopen={() => {
                closeTab(tab);
                void openTab(tab.sshAlias ?? null);
              }}
              onExit={(code) => patch(tab.key, { exitCode: code })}
            />
          ))}
        </div>
      )}
    </section>
  );
}
