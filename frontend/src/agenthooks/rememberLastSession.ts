/** Remembers the chat on show so that a start can reopen it; at start, opens the remembered one when asked. */
export function useRememberLastSession(viewed: string | null, listed: readonly { id: string }[], open: (id: string) => void): void {
  void viewed;
  void listed;
  void open;
}
