/**
 * The page's own file chooser, opened from anywhere (where the shell has no dialog: a browser on
 * the page server or the mirror): it is drawn in a root of its own over the page, in the page's
 * language, and answers the chosen paths, or null when cancelled.
 */
import { createRoot } from 'react-dom/client';
import { projectsList } from '../api/session';
import { pickAttachFiles } from '../api/media';
import { loadCatalogue } from '../i18n/catalogue';
import { localeFromLanguageTag } from '../i18n/locale';
import { I18nProvider } from '../i18n/react';
import { FolderChooser } from '../ui/FolderChooser';
import { isDialogUnavailable } from '../ui/folderChooser';

export async function choosePageFiles(title: string, startAt: string | null = null): Promise<string[] | null> {
  const locale = localeFromLanguageTag(document.documentElement.getAttribute('lang'));
  const catalogue = await loadCatalogue(locale);
  const node = document.createElement('div');
  document.body.appendChild(node);
  const root = createRoot(node);
  return new Promise((resolve) => {
    const done = (paths: string[] | null) => {
      root.unmount();
      node.remove();
      resolve(paths);
    };
    root.render(
      <I18nProvider locale={locale} catalogue={catalogue}>
        <FolderChooser title={title} startAt={startAt} onChoose={() => {}} onCancel={() => done(null)} files={{ onChoose: (paths) => done(paths) }} />
      </I18nProvider>,
    );
  });
}

/** The folder of the project `projectId` names, or null when there is none (or no list). */
async function projectFolder(projectId: string | null): Promise<string | null> {
  if (!projectId) return null;
  const projects = await projectsList().catch(() => []);
  return projects.find((p) => p.id === projectId)?.path ?? null;
}

/**
 * The files to attach: from the shell's dialog, else from the page's own chooser, which opens in
 * the folder of the chat's project; null when cancelled.
 */
export async function pickFilesToAttach(title: string, projectId: string | null = null): Promise<string[] | null> {
  try {
    return await pickAttachFiles();
  } catch (error) {
    if (!isDialogUnavailable(error)) throw error;
    return choosePageFiles(title, await projectFolder(projectId));
  }
}
