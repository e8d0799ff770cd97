/** The open-source components the app is built from, with their licences, for the About page. */

export interface Component {
  name: string;
  licence: string;
  /** The page's packages it stands for: exact names, or name beginnings ending in "/" or "-". Empty for native ones. */
  packages: readonly string[];
}

export const PAGE_COMPONENTS: readonly Component[] = [
  { name: 'React', licence: 'MIT', packages: ['react', 'react-dom'] },
  { name: 'CodeMirror', licence: 'MIT', packages: ['codemirror', '@codemirror/'] },
  { name: 'Tiptap', licence: 'MIT', packages: ['@tiptap/'] },
  { name: 'xterm.js', licence: 'MIT', packages: ['@xterm/'] },
  { name: 'Tabler Icons', licence: 'MIT', packages: ['@tabler/'] },
  { name: 'unified (mdast, hast, micromark)', licence: 'MIT', packages: ['mdast-util-', 'hast-util-', 'micromark', 'micromark-'] },
  { name: 'KaTeX', licence: 'MIT', packages: ['katex'] },
  { name: 'highlight.js', licence: 'BSD-3-Clause', packages: ['highlight.js'] },
  { name: 'DOMPurify', licence: '(MPL-2.0 OR Apache-2.0)', packages: ['dompurify'] },
  { name: 'html-to-image', licence: 'MIT', packages: ['html-to-image'] },
  { name: 'JSZip', licence: '(MIT OR GPL-3.0-or-later)', packages: ['jszip'] },
  { name: 'PDF.js', licence: 'Apache-2.0', packages: ['pdfjs-dist'] },
  { name: 'SheetJS', licence: 'Apache-2.0', packages: ['@e965/xlsx'] },
  { name: 'node-qrcode', licence: 'MIT', packages: ['qrcode'] },
];

export const NATIVE_COMPONENTS: readonly Component[] = [
  { name: 'Boost', licence: 'BSL-1.0', packages: [] },
  { name: 'JSON for Modern C++', licence: 'MIT', packages: [] },
  { name: '{fmt}', licence: 'MIT', packages: [] },
  { name: 'libcurl', licence: 'curl', packages: [] },
  { name: 'OpenSSL', licence: 'Apache-2.0', packages: [] },
  { name: 'SQLite', licence: 'Public domain', packages: [] },
  { name: 'libzip', licence: 'BSD-3-Clause', packages: [] },
  { name: 'libvips', licence: 'LGPL-2.1-or-later', packages: [] },
  { name: 'Brotli', licence: 'MIT', packages: [] },
  { name: 'GTK, WebKitGTK', licence: 'LGPL-2.1-or-later', packages: [] },
];

/** The component that stands for a package of the page, if any. */
export function componentOf(pkg: string): Component | undefined {
  return PAGE_COMPONENTS.find((c) => c.packages.some((p) => (p.endsWith('/') || p.endsWith('-') ? pkg.startsWith(p) : pkg === p)));
}
