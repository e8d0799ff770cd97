import type { McpServerRow } from '../host/contract';

export interface EnvRow {
  name: string;
  value: string;
}

/** One argument a line; blank lines dropped, the rest kept as typed. */
export function argsFromLines(text: string): string[] {
  return text.split('\n').map((line) => line.replace(/\r$/, '')).filter((line) => line.trim() !== '');
}

/** The environment rows with a name, as the `env` object of `mcp_add` (absent when none). */
export function envFromRows(rows: EnvRow[]): Record<string, string> | undefined {
  const named = rows.filter((r) => r.name.trim() !== '');
  if (named.length === 0) return undefined;
  return Object.fromEntries(named.map((r) => [r.name.trim(), r.value]));
}

/** The names of the servers that are switched off, for "Enable all". */
export function switchedOff(rows: McpServerRow[]): string[] {
  return [...new Set(rows.filter((r) => !r.enabled).map((r) => r.name))];
}
