import { RELEASE_VERSION } from './version';

/** The notes of the version this page was built as: what a user meets new after an update. */
export interface ReleaseNotes {
  version: string;
  added: string[];
  changed: string[];
  fixed: string[];
}

export const RELEASE_NOTES: ReleaseNotes = {
  version: RELEASE_VERSION,
  added: [
    'A set-up screen on first start when Vorrel Build is missing: install it with progress, find it again, or choose the binary.',
    'A command palette (Ctrl+K, ⌘K on a Mac) that reaches chats, projects, settings pages and commands, and searches all messages.',
    'A short product tour, and these notes after each update.',
    'A guided choice of a project’s sandbox profile from the project menu.',
  ],
  changed: ['Ctrl+K opens the palette; message search lives in it, and the sidebar’s search button still opens the message search alone.'],
  fixed: ['Right-clicking selected text in an editable field no longer loses the selection.'],
};
