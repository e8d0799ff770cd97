import type { McpServerRow } from '../host/contract';
import { errorText } from '../host/errors';
import type { Translate } from '../i18n/catalogue';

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

/** The host's refusal of an add whose name a configured server has already. */
export const SERVER_EXISTS = 'MCP server already exists: ';

/**
 * Adds a server; when its name is taken, the user is asked before the old one is replaced.
 * `null`: the user kept the old server. Any other refusal is thrown as it came.
 */
export async function addOrReplace<R>(add: (replace: boolean) => Promise<R>, askReplace: () => Promise<boolean>): Promise<{ answer: R; replaced: boolean } | null> {
  try {
    return { answer: await add(false), replaced: false };
  } catch (e) {
    if (!errorText(e).startsWith(SERVER_EXISTS)) throw e;
  }
  if (!(await askReplace())) return null;
  return { answer: await add(true), replaced: true };
}

/** Where a server is configured, in the reader's words where the page knows the CLI's word; any other as the CLI says it. */
export function sourceText(t: Translate, row: Pick<McpServerRow, 'fromPlugin' | 'pluginName' | 'vendor'>): string {
  if (row.fromPlugin) return t('mcp.source.plugin', { name: row.pluginName ?? '' });
  if (row.vendor === 'config') return t('mcp.source.config');
  return row.vendor ?? '';
}

/** The CLI's verdict on a server, in the reader's words where the page knows it; any other as the CLI says it. */
export function verdictText(t: Translate, status: string | null | undefined): string {
  if (status === 'compatible') return t('mcp.verdict.compatible');
  return status ?? '';
}

const REFUSALS: Record<string, 'nameRequired' | 'nameStart' | 'nameChars' | 'nameLong' | 'commandRequired'> = {
  'MCP server name required': 'nameRequired',
  'MCP server name must start with a letter or digit': 'nameStart',
  'MCP server name may only contain letters, digits, _ and -': 'nameChars',
  'MCP server name too long (max 64)': 'nameLong',
  'MCP command required': 'commandRequired',
};

/** A refused server in the reader's words where the host's text is one this page knows (a name it cannot take, no command); any other as it came. */
export function refusalText(t: Translate, text: string): string {
  const refusal = REFUSALS[text];
  return refusal ? t(`mcp.error.${refusal}`) : text;
}
