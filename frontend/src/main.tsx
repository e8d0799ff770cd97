import './styles.css';
import { adoptHostTheme, applyAppearance, followSystemTheme, readSwitch, watchSystemTheme } from './appearance/prefs';
import { nextZoom, zoomActionOf } from './appearance/zoom';
import { startSetupCheck } from './onboarding/setupCheck';
import { bootRead, startBootReads } from './api/bootReads';
import { hasHost, hostServes, isDesktopShell } from './host';
import { loadCatalogue } from './i18n/catalogue';
import { langAttribute, resolveLocale } from './i18n/locale';
import { installEditableRightClick } from './onboarding/editableRightClick';
import { readSessionMessagesAhead } from './api/session';
import { settingsGet } from './api/settings';
import { parseWorkbenchRoute } from './routes/workbench';
import { choosePage } from './routes/page';
import { firstViewed } from './workbench/restore';
import { readLastPageAhead } from './workbench/journalAhead';
import { warmFaces } from './ui/warmFaces';
import { osThemeCurrent, pluginWebviewSetWebviewZoom, pluginWindowSetAlwaysOnTop } from './api/desktop';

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
// the first frame's font faces, found while the page waits (the box goes before the first render)
const faces = page === 'workbench' ? warmFaces(document) : () => {};
// The reads the workbench shows first start here, before the renderer and the workbench's chunk
// run: the host's socket is opened by its script before this module and sends only between
// tasks, so these go out while those modules are still to run (preloaded by the document).
if (page === 'workbench') {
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
const catalogue = loadCatalogue(locale);
void import('./workbench/firstRender').then(({ renderPage }) => renderPage(document.getElementById('root')!, page, locale, catalogue, faces));
