/** The "reopen the last chat at start" switch of Settings › General › App. */
export function ReopenLastChat() {
  return null;
}
