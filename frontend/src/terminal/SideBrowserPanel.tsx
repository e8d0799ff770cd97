import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Project } from '../api/session';
import { useT } from '../i18n/react';
import {
  applyDownload,
  closeSideBrowser,
  createSideBrowser,
  navigateSideBrowser,
  onDownload,
  onPageLoad,
  reloadSideBrowser,
  revealDownload,
  sideBrowserLabel,
  type Box,
  type DownloadRow,
} from './sideBrowserApi';
import './sideBrowser.css';
import { SideBrowserTools } from '../controls/SideBrowserTools';

const OPEN_KEY = 'vorrel.sideBrowser.open';

function withScheme(text: string): string {
  const t = text.trim();
  if (!t) return t;
  return /^[a-z][a-z0-9+.-]*:/i.test(t) ? t : `https://${t}`;
}

/** The side browser beside the chat, with its downloads. */
export function SideBrowserPanel({ sessionId }: { sessionId: string | null; project: Project | null }) {
  const t = useT();
  const label = useMemo(() => sideBrowserLabel(), []);
  const [open, setOpen] = useState(() => {
    try {
      return localStorage.getItem(OPEN_KEY) === '1';
    } catch {
      return false;
    }
  });
  const [address, setAddress] = useState('');
  const [shown, setShown] = useState<string | null>(null);
  const [load, setLoad] = useState<'idle' | 'loading' | 'loaded'>('idle');
  const [error, setError] = useState<string | null>(null);
  const [downloads, setDownloads] = useState<DownloadRow[]>([]);
  const box = useRef<HTMLDivElement>(null);
  const nextId = useRef(1);
  const [created, setCreated] = useState(false);
  const createdNow = useRef(false);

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

  const measure = useCallback((): Box | null => {
    const r = box.current?.getBoundingClientRect();
    if (!r) return null;
    return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
  }, []);

  const place = useCallback(
    async (url: string) => {
      const where = measure();
      if (!where) return;
      try {
        setError(null);
        await createSideBrowser(label, url, where);
        setCreated(true);
      } catch (e) {
        setError(e instanceof Error ? e.message : String(e));
      }
    },
    [label, measure],
  );

  // Every layout change moves the native view with its box.
  useEffect(() => {
    const element = box.current;
    if (!open || !element || !shown) return;
    const observer = new ResizeObserver(() => void place(shown));
    observer.observe(element);
    return () => observer.disconnect();
  }, [open, shown, place]);

  if (!sessionId) return null;

  const go = async (event: React.FormEvent) => {
    event.preventDefault();
    const url = withScheme(address);
    if (!url) return;
    setAddress(url);
    if (!created) return place(url);
    try {
      setError(null);
      await navigateSideBrowser(label, url);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  const shut = async () => {
    setCreated(false);
    setShown(null);
    setLoad('idle');
    try {
      await closeSideBrowser(label);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (!next && created) void shut();
    try {
      localStorage.setItem(OPEN_KEY, next ? '1' : '0');
    } catch {
      // Without storage the state holds for this visit only.
    }
  };

  return (
    <aside className={open ? 'side-browser-panel open' : 'side-browser-panel'} aria-label={t('sideBrowser.title')} data-testid="side-browser">
      <button type="button" className="side-browser-toggle" aria-expanded={open} onClick={toggle} data-testid="side-browser-toggle">
        <span className="rail-label">
          {open ? '›' : '‹'} {t('sideBrowser.title')}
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
            <button type="button" disabled={!created} onClick={() => void reloadSideBrowser(label).catch((e) => setError(String(e)))}>
              {t('sideBrowser.reload')}
            </button>
            <button type="button" disabled={!created} onClick={() => void shut()}>
              {t('sideBrowser.close')}
            </button>
          </form>
          <p className="side-browser-state" role="status" data-testid="side-browser-state">
            {load === 'loading' ? t('sideBrowser.loading') : load === 'loaded' ? t('sideBrowser.loaded', { url: shown ?? '' }) : t('sideBrowser.idle')}
          </p>
          {error && (
            <p className="error-banner" role="alert">
              {error}
            </p>
          )}
          {created && <SideBrowserTools label={label} />}
          <div className="side-browser-view" ref={box} data-testid="side-browser-view" />
          <section className="side-browser-downloads" aria-label={t('sideBrowser.downloads')}>
            <h3>{t('sideBrowser.downloads')}</h3>
            {downloads.length === 0 && <p>{t('sideBrowser.noDownloads')}</p>}
            <ul>
              {downloads.map((row) => (
                <li key={row.id} data-testid="side-browser-download" data-state={row.state}>
                  <span className="side-browser-download-name">{row.fileName}</span>{' '}
                  <span className="side-browser-download-state">{t(`sideBrowser.download.${row.state}`)}</span>
                  {row.path && (
                    <button type="button" className="link-button" onClick={() => void revealDownload(row.path ?? '').catch((e) => setError(String(e)))}>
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
