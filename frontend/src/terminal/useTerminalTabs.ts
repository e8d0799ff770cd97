import { useCallback, useEffect, useState } from 'react';
import type { Project } from '../api/session';
import { killTerminal, spawnTerminal } from '../api/terminal';
import { watchHostLink } from '../host';
import { useT } from '../i18n/react';
import { endTerminalsWithPage, terminalState, type TabRecord } from './terminalApi';
import { terminalFailure } from './terminalWords';

type Tab = TabRecord;

/**
 * The terminal panel's tabs: opened (a local shell in the project's folder, or an SSH host) and
 * closed with their shells, the one shown and the one just picked. They live in the page's
 * terminal state, so that they come back with the panel; a host that comes back is asked which
 * of their shells it still has. `setOpen` shows the panel when a tab opens.
 */
export function useTerminalTabs(project: Project | null, setOpen: (open: boolean) => void) {
  const t = useT();
  const router = terminalState.router;
  const [tabs, setTabsState] = useState<Tab[]>(() => terminalState.tabs);
  const [active, setActiveState] = useState<number | null>(() => terminalState.active);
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

  const pick = useCallback(
    (key: number) => {
      setActive(key);
      setPicked(key);
    },
    [setActive],
  );
  return { tabs, active, picked, pick, openTab, closeTab, patch };
}
