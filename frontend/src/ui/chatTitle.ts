/** The title the host gives a chat before its first message has named it. */
const HOST_PLACEHOLDER = 'New chat';

/**
 * A chat's title as the reader sees it: the host's placeholder in the reader's words
 * (`newChat`), and `untitled` for a title that is empty or missing.
 */
/** Whether a chat has no title of its own yet: none, or the host's placeholder. */
export function untitled(title: string | null | undefined): boolean {
  const trimmed = typeof title === 'string' ? title.trim() : '';
  return trimmed === '' || trimmed === HOST_PLACEHOLDER;
}

export function shownTitle(title: string | null | undefined, untitled: string, newChat: string): string {
  const trimmed = typeof title === 'string' ? title.trim() : '';
  if (!trimmed) return untitled;
  return trimmed === HOST_PLACEHOLDER ? newChat : trimmed;
}
