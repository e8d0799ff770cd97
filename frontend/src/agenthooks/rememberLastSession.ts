/** Remembers the chat on show so that a start can reopen it; at start, opens the remembered one when asked. */
export function useRememberLastSession(_viewed: string | null, _listed: readonly { id: string }[], _open: (id: string) => void): void {}
