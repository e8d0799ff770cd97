import { StrictMode, Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';
import { adoptHostTheme, applyAppearance, followSystemTheme, readSwitch, watchSystemTheme } from './appearance/prefs';
import { nextZoom, zoomActionOf } from './appearance/zoom';
import { BootGate, SetupGate, setupChecked, startSetupCheck } from './BootGate';
import { bootRead, bootReadsSettled, startBootReads } from './api/bootReads';
import { deferred } from './deferred';
import { hasHost, hostServes, isDesktopShell } from './host';
import { loadCatalogue } from './i18n/catalogue';
import { langAttribute, resolveLocale } from './i18n/locale';
import { I18nProvider } from './i18n/react';
import { installEditableRightClick } from './onboarding/editableRightClick';
import { readSessionMessagesAhead, sessionMessagesAheadSettled } from './api/session';
import { settingsGet } from './api/settings';
import { parseWorkbenchRoute } from './routes/workbench';
import { choosePage } from './routes/page';
import { firstViewed } from './workbench/restore';
import { lastPageAheadSettled, readLastPageAhead } from './workbench/journalAhead';
import { osThemeCurrent, pluginWebviewSetWebviewZoom, pluginWindowSetAlwaysOnTop } from './api/desktop';

/** How long the first render waits for what the workbench shows first before it renders the gate. */
const FIRST_RENDER_WAIT_MS = 150;

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function hideBootGate(): void {
  document.querySelector<HTMLElement>('.boot-gate')?.style.setProperty('display', 'none');
}

function installZoomKeys(): void {
  let zoom = 1;
  window.addEventListener(
    'keydown',
    (event) => {
      const action = zoomActionOf(event);
      if (!action) return;
      event.preventDefault();
      event.stopPropagation();
      zoom = nextZoom(zoom, action);
      pluginWebviewSetWebviewZoom({ value: zoom }).catch((error: unknown) =>
        console.warn('zoom failed', error),
      );
    },
    true,
  );
}

const root = document.documentElement;
const store = storage();
const page = choosePage(window.location.hash, root.hasAttribute('data-theme-editor-shell'));
applyAppearance(root, store, page, new Date());
if (page === 'pet') {
  root.setAttribute('data-pet-shell', '1');
  hideBootGate();
} else if (page === 'theme-editor') {
  root.setAttribute('data-theme-editor-shell', '1');
  hideBootGate();
} else if (isDesktopShell()) {
  if (readSwitch(store, 'vorrel.windowAlwaysOnTop')) {
    pluginWindowSetAlwaysOnTop({ value: true }).catch((error: unknown) =>
      console.warn('always on top failed', error),
    );
  }
  installZoomKeys();
}

document.addEventListener('contextmenu', (event) => event.preventDefault(), true);
installEditableRightClick(document);

const locale = resolveLocale({
  preferred: window.__VORREL_BOOT_LOCALE__,
  osLanguage: window.__VORREL_BOOT_OS_LANG__,
  browserLanguage: navigator.language,
});
root.setAttribute('lang', langAttribute(locale));
// the workbench's chunk loads while the catalogue does and the set-up gate looks for the agent CLI,
// and so does the journal of the chat it will show
const Workbench =
  page === 'workbench'
    ? deferred(() => import('./workbench/App').then((m) => m.default), { fallback: <BootGate /> })
    : null;
if (Workbench) {
  void Workbench.preload();
  const route = parseWorkbenchRoute(window.location.hash);
  const first = firstViewed(route);
  const linked = route.kind === 'session' && route.sessionId === first ? (route.messageId ?? null) : null;
  // one read of the chat's end: its last page (after the page a message link names), or its last
  // rows where the host answers no pages
  if (first && !readLastPageAhead(first, linked)) readSessionMessagesAhead(first);
  // what the set-up gate and the workbench read before their first render, all asked for at once
  startBootReads();
  startSetupCheck();
}
if (hasHost()) {
  // the workbench's settings read at boot serves this too; other pages ask for the settings
  const hostSettings = () => (bootRead<{ theme?: unknown } | null>('settings')?.answer ?? settingsGet()).then((settings) => settings?.theme);
  const adopted = adoptHostTheme(root, store, hostSettings).catch((error: unknown) => console.warn('settings_get failed', error));
  // the mirror does not serve the computer's system theme: a phone paints the theme it has without it
  if (hostServes('os_theme_current')) {
    adopted
      .then(() => followSystemTheme(root, store, new Date(), () => osThemeCurrent()))
      .catch((error: unknown) => console.warn('os_theme_current failed', error));
    watchSystemTheme(root, store, () => osThemeCurrent());
  }
}
const catalogue = await loadCatalogue(locale);
if (Workbench) {
  // The start-up gate is the entry document's own splash until then: when the set-up check, the
  // workbench's chunk, its reads and the chat's last rows come soon, the first render is the workbench itself, with no
  // gate rendered and laid out only to be replaced.
  const ready = Promise.allSettled([Workbench.preload(), setupChecked(), bootReadsSettled(), sessionMessagesAheadSettled(), lastPageAheadSettled()]);
  await Promise.race([ready, new Promise((resolve) => window.setTimeout(resolve, FIRST_RENDER_WAIT_MS))]);
}

const Page = page === 'pet' ? lazy(() => import('./pet/PetApp')) : lazy(() => import('./theme_editor/ThemeEditorApp'));

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <I18nProvider locale={locale} catalogue={catalogue}>
      {Workbench ? (
        <SetupGate>
          <Suspense fallback={<BootGate />}>
            <Workbench />
          </Suspense>
        </SetupGate>
      ) : (
        <Suspense fallback={null}>
          <Page />
        </Suspense>
      )}
    </I18nProvider>
  </StrictMode>,
);
