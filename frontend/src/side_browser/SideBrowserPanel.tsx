import { errorText } from '../host/errors';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Project } from '../api/session';
import { hostServes } from '../host';
import { useT } from '../i18n/react';
import { useStoredOpen } from '../ui/useStoredOpen';
import { pathReveal } from '../api/files';
import { applyDownload, onDownload, onPageLoad, sideBrowserLabel, type Box, type DownloadRow } from './sideBrowserApi';
import { followBox, placementOf } from './followBox';
import { closeSideBrowser, createSideBrowser, navigateSideBrowser, reloadSideBrowser, sideBrowserList } from '../api/sideBrowser';
import './sideBrowser.css';
import { SideBrowserTools } from '../controls/SideBrowserTools';

const OPEN_KEY = 'vorrel.sideBrowser.open';

function withScheme(text: string): string {
  const t = text.trim();
  if (!t) return t;
  return /^[a-z][a-z0-9+.-]*:/i.test(t) ? t : `https://${t}`;
}

type Props = { sessionId: string | null; project: Project | null };

/** The side browser beside the chat, with its downloads; none where the page cannot open one (the mirror). */
export function SideBrowserPanel(props: Props) {
  return hostServes('side_browser_create') ? <BrowserPanel {...props} /> : null;
}

function BrowserPanel({ sessionId }: Props) {
  const t = useT();
  const label = useMemo(() => sideBrowserLabel(), []);
  // Closable by the window's close shortcut while it shows beside a chat.
  const [open, toggleOpen] = useStoredOpen(OPEN_KEY, undefined, undefined, !!sessionId);
  const [address, setAddress] = useState('');
  const [shown, setShown] = useState<string | null>(null);
  const [load, setLoad] = useState<'idle' | 'loading' | 'loaded'>('idle');
  const [error, setError] = useState<string | null>(null);
  const [downloads, setDownloads] = useState<DownloadRow[]>([]);
  const box = useRef<HTMLDivElement>(null);
  const nextId = useRef(1);
  const [created, setCreated] = useState(false);
  const createdNow = useRef(false);
  // The shell keeps only a model of the view (no display): nothing shows, reads or scripts pages.
  const [noView, setNoView] = useState(false);
  // The address last asked for, until a finished load says what the view shows.
  const asked = useRef<string | null>(null);
  const [askedUrl, setAskedUrl] = useState<string | null>(null);
  const shownNow = useRef<string | null>(null);
  useEffect(() => {
    shownNow.current = shown;
  }, [shown]);

  // The native view sits over the window: it goes when the panel leaves the page.
  useEffect(() => {
    createdNow.current = created;
  }, [created]);
  useEffect(
    () => () => {
      if (createdNow.current) void closeSideBrowser(label).catch(() => undefined);
    },
    [label],
  );

  useEffect(() => {
    const stopLoad = onPageLoad((e) => {
      if (e.label !== label) return;
      setLoad(e.phase === 'started' ? 'loading' : 'loaded');
      if (e.phase === 'finished') setShown(e.url);
    });
    const stopDownload = onDownload((e) => {
      if (e.label !== label) return;
      setDownloads((rows) => applyDownload(rows, e, () => nextId.current++));
    });
    return () => {
      stopLoad();
      stopDownload();
    };
  }, [label]);

  const measure = useCallback((): Box | null => (box.current ? placementOf(box.current) : null), []);
  // where the native view was put last, so that following the box starts from there
  const placed = useRef<Box | null>(null);

  const place = useCallback(
    async (url: string, where: Box | null = measure()) => {
      if (!where) return;
      try {
        setError(null);
        placed.current = where;
        await createSideBrowser(label, url, where);
        if (!createdNow.current) {
          const rows = await sideBrowserList().catch(() => []);
          const mine = Array.isArray(rows) ? rows.find((r) => r.label === label) : undefined;
          setNoView(mine?.shown === false);
        }
        createdNow.current = true;
        setCreated(true);
      } catch (e) {
        setError(errorText(e));
      }
    },
    [label, measure],
  );

  // The native view follows its box wherever it goes (moved, resized, hidden, covered by
  // something of the page: a menu, a dialog, another panel drawn over it).
  useEffect(() => {
    const element = box.current;
    if (!open || !element || !created || noView) return;
    return followBox(
      element,
      (where) => {
        const url = shownNow.current ?? asked.current;
        if (url) void place(url, where);
      },
      placed.current,
    );
  }, [open, created, noView, place]);

  // However the panel closes (its toggle, the close shortcut), the native view goes with it.
  useEffect(() => {
    if (open || !createdNow.current) return;
    createdNow.current = false;
    setCreated(false);
    setNoView(false);
    setShown(null);
    setLoad('idle');
    closeSideBrowser(label).catch((e: unknown) => setError(errorText(e)));
  }, [open, label]);

  if (!sessionId) return null;

  const go = async (event: React.FormEvent) => {
    event.preventDefault();
    const url = withScheme(address);
    if (!url) return;
    setAddress(url);
    asked.current = url;
    setAskedUrl(url);
    if (!created) return place(url);
    try {
      setError(null);
      await navigateSideBrowser(label, url);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const shut = async () => {
    setCreated(false);
    createdNow.current = false;
    setNoView(false);
    setShown(null);
    setLoad('idle');
    try {
      await closeSideBrowser(label);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const toggle = () => {
    toggleOpen();
  };

  return (
    <aside className={open ? 'side-browser-panel open' : 'side-browser-panel'} aria-label={t('sideBrowser.title')} data-testid="side-browser">
      <button type="button" className="side-browser-toggle" aria-expanded={open} onClick={toggle} data-testid="side-browser-toggle">
        <span className="rail-label">
          <span aria-hidden="true">{open ? '›' : '‹'}</span> {t('sideBrowser.title')}
        </span>
      </button>
      {open && (
        <>
          <form className="side-browser-bar" onSubmit={(e) => void go(e)}>
            <input
              value={address}
              onChange={(e) => setAddress(e.target.value)}
              placeholder="https://"
              aria-label={t('sideBrowser.address')}
              data-testid="side-browser-address"
            />
            <button type="submit">{t('sideBrowser.go')}</button>
            <button type="button" disabled={!created} onClick={() => void reloadSideBrowser(label).catch((e) => setError(errorText(e)))}>
              {t('sideBrowser.reload')}
            </button>
            <button type="button" disabled={!created} onClick={() => void shut()}>
              {t('sideBrowser.close')}
            </button>
          </form>
          {noView ? (
            <p className="side-browser-state no-view" role="status" data-testid="side-browser-state" data-state="no-view">
              {t('sideBrowser.noView')}{' '}
              {askedUrl && (
                <a href={askedUrl} target="_blank" rel="noopener noreferrer" data-testid="side-browser-open-outside">
                  {askedUrl}
                </a>
              )}
            </p>
          ) : (
            <p className="side-browser-state" role="status" data-testid="side-browser-state" data-state={load}>
              {load === 'loading' ? t('sideBrowser.loading') : load === 'loaded' ? t('sideBrowser.loaded', { url: shown ?? '' }) : t('sideBrowser.idle')}
            </p>
          )}
          {error && (
            <p className="error-banner" role="alert">
              {error}
            </p>
          )}
          {created && !noView && <SideBrowserTools label={label} />}
          <div className="side-browser-view" ref={box} data-testid="side-browser-view" hidden={noView} />
          <section className="side-browser-downloads" aria-label={t('sideBrowser.downloads')}>
            <h3>{t('sideBrowser.downloads')}</h3>
            {downloads.length === 0 && <p>{t('sideBrowser.noDownloads')}</p>}
            <ul>
              {downloads.map((row) => (
                <li key={row.id} data-testid="side-browser-download" data-state={row.state}>
                  <span className="side-browser-download-name">{row.fileName}</span>{' '}
                  <span className="side-browser-download-state">{t(`sideBrowser.download.${row.state}`)}</span>
                  {row.path && (
                    <button type="button" className="link-button" onClick={() => void pathReveal({ path: row.path ?? '' }).catch((e) => setError(errorText(e)))}>
                      {t('sideBrowser.reveal')}
                    </button>
                  )}
                </li>
              ))}
            </ul>
          </section>
        </>
      )}
    </aside>
  );
}
