/** The desktop-notification test of Settings › General › App. */
export function NotifyTest({ sessionId }: { sessionId: string | null }) {
  void sessionId;
  return null;
}
