/**
 * The page's first render, loaded by the entry module once it has started the reads: the renderer
 * and what it draws run in tasks of their own after that module, so that the host's socket can
 * send those reads in between.
 */
import { StrictMode, Suspense, lazy, startTransition } from 'react';
import { createRoot } from 'react-dom/client';
import { BootGate, SetupGate, setupChecked } from '../BootGate';
import { bootReadsSettled } from '../api/bootReads';
import { sessionMessagesAheadSettled } from '../api/session';
import { deferred } from '../deferred';
import type { Catalogue } from '../i18n/en';
import type { LocaleId } from '../i18n/locale';
import { I18nProvider } from '../i18n/react';
import { PartBoundary } from '../ui/PartBoundary';
import type { PageKind } from '../routes/page';
import { lastPageAheadSettled } from './journalAhead';

/** How long the first render waits for what the workbench shows first before it renders the gate. */
const FIRST_RENDER_WAIT_MS = 150;

const Workbench = deferred(() => import('./App').then((m) => m.default), { fallback: <BootGate /> });
const Pet = lazy(() => import('../pet/PetApp'));
const ThemeEditor = lazy(() => import('../theme_editor/ThemeEditorApp'));

/**
 * Renders `page` into `root` in the reader's language. The start-up gate is the entry document's
 * own splash until then: when the set-up check, the workbench's chunk, its reads and the chat's
 * last rows come soon, the first render is the workbench itself, with no gate rendered and laid
 * out only to be replaced.
 */
export async function renderPage(root: HTMLElement, page: PageKind, locale: LocaleId, catalogue: Promise<Catalogue>, dropFaces: () => void): Promise<void> {
  const workbench = page === 'workbench';
  if (workbench) {
    const ready = Promise.allSettled([Workbench.preload(), setupChecked(), bootReadsSettled(), sessionMessagesAheadSettled(), lastPageAheadSettled()]);
    await Promise.all([catalogue, Promise.race([ready, new Promise((resolve) => window.setTimeout(resolve, FIRST_RENDER_WAIT_MS))])]);
  }
  const Other = page === 'pet' ? Pet : ThemeEditor;
  dropFaces();
  const reactRoot = createRoot(root);
  const words = await catalogue;
  // rendered in a transition: in slices of a few milliseconds with the browser's frames between
  // them, the last slice and the commit in one task. Rendered at once, the whole workbench was a
  // task of 20-30 ms on a loaded machine; a frame due during it was held back past the next
  // beat, and the first frames after the paint ran late one after another.
  startTransition(() =>
    reactRoot.render(
      <StrictMode>
        <I18nProvider locale={locale} catalogue={words}>
          <PartBoundary>
            {workbench ? (
              <SetupGate>
                <Suspense fallback={<BootGate />}>
                  <Workbench />
                </Suspense>
              </SetupGate>
            ) : (
              <Suspense fallback={null}>
                <Other />
              </Suspense>
            )}
          </PartBoundary>
        </I18nProvider>
      </StrictMode>,
    ),
  );
}
