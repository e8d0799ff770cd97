import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Project } from '../api/session';
import { hostServes } from '../host';
import { useT } from '../i18n/react';
import { watchHostLink } from '../host';
import { forgetClosable, registerClosable } from '../ui/closeTarget';
import { endTerminalsWithPage, terminalState, type TabRecord } from './terminalApi';
import { killTerminal, spawnTerminal } from '../api/terminal';
import { terminalFailure } from './terminalWords';
import './terminal.css';
import { hintSize } from '../ui/hintSize';

// xterm is loaded when the first tab opens, never with the page itself.
const XtermView = lazy(() => import('./XtermView'));

const HEIGHT_KEY = 'vorrel.bottomTerminal.height';
// the terminal's key among the views the close shortcut closes
const CLOSE_KEY = 'bottom-terminal';
const MIN_HEIGHT = 120;
const DEFAULT_HEIGHT = 260;

type Tab = TabRecord;

function storedHeight(): number {
  try {
    const n = Number(localStorage.getItem(HEIGHT_KEY));
    return Number.isFinite(n) && n >= MIN_HEIGHT ? n : DEFAULT_HEIGHT;
  } catch {
    return DEFAULT_HEIGHT;
  }
}

function keepHeight(height: number) {
  try {
    localStorage.setItem(HEIGHT_KEY, String(Math.round(height)));
  } catch {
    // Without storage the height holds for this visit only.
  }
}

type Props = { sessionId: string | null; project: Project | null };

/** The terminal tabs at the bottom of the workbench; none where the page cannot start a terminal (the mirror). */
export function BottomTerminal(props: Props) {
  return hostServes('terminal_pty_spawn') ? <TerminalPanel {...props} /> : null;
}

function TerminalPanel({ project }: Props) {
  const t = useT();
  const router = terminalState.router;
  const [open, setOpenState] = useState(() => terminalState.tabs.length > 0);
  // shown or hidden by the user (a tab opened or picked): shown again, the terminal is the newest view
  const setOpen = useCallback((next: boolean) => {
    forgetClosable(CLOSE_KEY);
    setOpenState(next);
  }, []);
  const [tabs, setTabsState] = useState<Tab[]>(() => terminalState.tabs);
  const [active, setActiveState] = useState<number | null>(() => terminalState.active);
  const [height, setHeight] = useState(storedHeight);
  const [alias, setAlias] = useState('');
  // the tab the user just opened or picked: its screen takes the keyboard, so that typing goes there
  const [picked, setPicked] = useState<number | null>(null);
  // The tabs live in the page's terminal state, so that they come back with the panel.
  const setTabs = useCallback((change: (list: Tab[]) => Tab[]) => {
    terminalState.tabs = change(terminalState.tabs);
    setTabsState(terminalState.tabs);
  }, []);
  const setActive = useCallback((key: number | null) => {
    terminalState.active = key;
    setActiveState(key);
  }, []);
  const projectPath = typeof project?.path === 'string' ? project.path : null;
  const projectAlias = typeof project?.sshAlias === 'string' ? project.sshAlias : '';
  const hint = projectAlias || t('terminal.sshPlaceholder');

  useEffect(() => {
    router.start();
    endTerminalsWithPage();
  }, [router]);

  // A host that comes back may be a new one, without the sessions of the tabs: ask it.
  useEffect(() => {
    let down = false;
    return watchHostLink((state) => {
      if (state === 'down') down = true;
      else if (down) {
        down = false;
        router.recheck(terminalState.tabs.flatMap((tab) => (tab.sessionId && tab.exitCode === undefined ? [tab.sessionId] : [])));
      }
    });
  }, [router]);

  const patch = useCallback(
    (key: number, change: Partial<Tab>) => setTabs((list) => list.map((tab) => (tab.key === key ? { ...tab, ...change } : tab))),
    [setTabs],
  );

  const openTab = async (sshAlias: string | null) => {
    const key = terminalState.nextKey++;
    const title = sshAlias ? `ssh ${sshAlias}` : t('terminal.local');
    setTabs((list) => [...list, { key, sessionId: null, title, sshAlias }]);
    setActive(key);
    setPicked(key);
    setOpen(true);
    try {
      const spawned = await spawnTerminal({ projectPath: !sshAlias || sshAlias === projectAlias ? projectPath : null, sshAlias, cols: 80, rows: 24 });
      patch(key, { sessionId: spawned.sessionId, title: sshAlias ? spawned.shell : spawned.shell.split('/').pop() || title });
    } catch (error) {
      patch(key, { error: terminalFailure(t, error, sshAlias) });
    }
  };

  const closeTab = (tab: Tab) => {
    if (tab.sessionId) {
      router.forget(tab.sessionId);
      void killTerminal(tab.sessionId).catch(() => undefined);
    }
    setTabs((list) => list.filter((x) => x.key !== tab.key));
    if (active === tab.key) setActive(terminalState.tabs.at(-1)?.key ?? null);
  };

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

  const startDrag = (event: React.PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = height;
    let latest = startHeight;
    const move = (e: PointerEvent) => {
      latest = Math.max(MIN_HEIGHT, Math.min(window.innerHeight - 80, startHeight + (startY - e.clientY)));
      setHeight(latest);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      keepHeight(latest);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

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
        <button type="button" className="bottom-terminal-toggle" aria-expanded={open} onClick={() => setOpen(!open)} data-testid="terminal-toggle">
          <span aria-hidden="true">{open ? '▾' : '▸'}</span> {t('terminal.title')}
        </button>
        <div className="bottom-terminal-tabs" role="tablist">
          {tabs.map((tab) => (
            <span key={tab.key} className="bottom-terminal-tab">
              <button
                type="button"
                role="tab"
                aria-selected={tab.key === active}
                onClick={() => {
                  setActive(tab.key);
                  setPicked(tab.key);
                  setOpen(true);
                }}
              >
                {tab.title}
                {tab.exitCode !== undefined && (
                  <span className="terminal-ended" data-testid="terminal-ended">
                    {' '}
                    {tab.exitCode === null ? t('terminal.ended') : t('terminal.exited', { code: String(tab.exitCode) })}
                  </span>
                )}
              </button>
              <button type="button" className="link-button" aria-label={t('terminal.close', { name: tab.title })} onClick={() => closeTab(tab)}>
                ×
              </button>
            </span>
          ))}
        </div>
        <button type="button" onClick={() => void openTab(null)} data-testid="terminal-new">
          {t('terminal.new')}
        </button>
        <form
          className="bottom-terminal-ssh"
          onSubmit={(e) => {
            e.preventDefault();
            const value = alias.trim();
            if (value) void openTab(value);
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
          <button type="submit" disabled={!alias.trim()}>
            {t('terminal.sshOpen')}
          </button>
        </form>
      </div>
      {open && (
        <div className="bottom-terminal-body" style={{ height }} data-testid="terminal-body">
          {tabs.length === 0 && <p className="bottom-terminal-empty">{t('terminal.empty')}</p>}
          {tabs.map((tab) => (
            <div key={tab.key} className="bottom-terminal-pane" hidden={tab !== shown} role="tabpanel">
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
                    onClick={() => {
                      closeTab(tab);
                      void openTab(tab.sshAlias ?? null);
                    }}
                    data-testid="terminal-reopen"
                  >
                    {t('terminal.new')}
                  </button>
                </p>
              )}
              {tab.sessionId && (
                <Suspense fallback={<p className="bottom-terminal-empty">{t('terminal.loading')}</p>}>
                  <XtermView sessionId={tab.sessionId} router={router} active={tab === shown} takeFocus={tab.key === picked} onExit={(code) => patch(tab.key, { exitCode: code })} />
                </Suspense>
              )}
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
