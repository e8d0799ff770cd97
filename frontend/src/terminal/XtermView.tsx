import { useEffect, useRef } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import { useT } from '../i18n/react';
import { isGoneSession, shellLink, type TerminalRouter } from './terminalApi';

interface Props {
  sessionId: string;
  router: TerminalRouter;
  active: boolean;
  /** The screen takes the keyboard when it shows: a tab just opened or picked by the user. */
  takeFocus: boolean;
  onExit: (code: number | null) => void;
}

/** One terminal screen: keys go to the session, its output is drawn, and fitting resizes it. */
export default function XtermView({ sessionId, router, active, takeFocus, onExit }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const fitRef = useRef<(() => void) | null>(null);
  const focusRef = useRef<(() => void) | null>(null);
  const exitRef = useRef(onExit);
  const t = useT();
  const label = t('terminal.inputLabel');
  useEffect(() => {
    exitRef.current = onExit;
  }, [onExit]);

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const term = new Terminal({ cursorBlink: true, fontSize: 13, scrollback: 5000, convertEol: false });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(element);
    let size = { cols: 0, rows: 0 };
    let ended = false;
    // A session the host no longer knows ends the tab's shell; the screen takes no more keys.
    const gone = (error: unknown) => {
      if (isGoneSession(error)) router.lost(sessionId);
    };
    const shell = shellLink(sessionId, gone);
    const refit = () => {
      if (!element.offsetWidth || !element.offsetHeight) return;
      try {
        fit.fit();
      } catch {
        return;
      }
      if (term.cols === size.cols && term.rows === size.rows) return;
      size = { cols: term.cols, rows: term.rows };
      if (!ended) shell.resize({ cols: term.cols, rows: term.rows });
    };
    fitRef.current = refit;
    focusRef.current = () => term.focus();
    const input = term.onData((data) => {
      if (!ended) shell.write(data);
    });
    router.attach(sessionId, {
      data: (text) => term.write(text),
      exit: (code) => {
        ended = true;
        term.options.disableStdin = true;
        term.options.cursorBlink = false;
        exitRef.current(code);
      },
    });
    const observer = new ResizeObserver(() => refit());
    observer.observe(element);
    refit();
    return () => {
      observer.disconnect();
      input.dispose();
      router.detach(sessionId);
      term.dispose();
      fitRef.current = null;
      focusRef.current = null;
    };
  }, [sessionId, router]);

  // the box that takes the keys is named in the page's language, not in the library's words
  useEffect(() => {
    box.current?.querySelector('textarea')?.setAttribute('aria-label', label);
  }, [label, sessionId, router]);

  useEffect(() => {
    if (active) fitRef.current?.();
  }, [active]);

  useEffect(() => {
    if (active && takeFocus) focusRef.current?.();
  }, [active, takeFocus]);

  return <div className="terminal-screen" ref={box} data-testid="terminal-screen" data-session={sessionId} />;
}
