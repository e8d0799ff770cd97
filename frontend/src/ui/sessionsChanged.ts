/** Announced by a page that changed chats outside the sidebar (Settings › Archived): the list is read again. */
export const SESSIONS_CHANGED_EVENT = 'vorrel:sessions-changed';
