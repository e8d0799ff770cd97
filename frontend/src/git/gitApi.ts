/** The message of a failed invoke. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
