export type PageKind = 'pet' | 'theme-editor' | 'workbench';

function isRoute(hash: string, name: string): boolean {
  return hash === `#/${name}` || hash.startsWith(`#/${name}?`);
}

export function isPetRoute(hash: string): boolean {
  return isRoute(hash, 'pet');
}

export function choosePage(hash: string, rootHasThemeEditorShell: boolean): PageKind {
  if (isPetRoute(hash)) return 'pet';
  if (isRoute(hash, 'theme-editor') || rootHasThemeEditorShell) return 'theme-editor';
  return 'workbench';
}
