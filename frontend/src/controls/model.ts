// The logic behind the controls of this folder, apart from their views.
import type { HostCall } from '../api/call';
import type { StreamingMessagesProbe } from '../host/contract';

/** The live slot's state as `session_get_state` answers it (no arguments: the live chat). */
export interface LiveState {
  sessionId?: string | null;
  state?: string | null;
  agentSessionId?: string | null;
}

/**
 * Whether the chat `id` has an agent to disconnect: the host disconnects only its live chat, so the
 * entry shows only there, and not during a turn (Stop is for that) nor once it is disconnected.
 */
export function canDisconnect(live: LiveState | null | undefined, id: string): boolean {
  if (!live || live.sessionId !== id) return false;
  if (live.state === 'ready') return true;
  return live.state === 'idle' && !!live.agentSessionId;
}

export const OFFICIAL_TOOLS = ['web_search', 'agora_keyword_search', 'agora_semantic_search', 'agora_user_search', 'agora_thread_fetch', 'vision_describe', 'other'] as const;
export type OfficialTool = (typeof OFFICIAL_TOOLS)[number];

export interface OfficialToolForm {
  tool: OfficialTool;
  /** The query, the post id or address, or (vision) the image paths, one a line. */
  input: string;
  /** The number of results (searches), the question (vision), or the tool's name (other). */
  extra: string;
  /** Other tools only: their arguments as JSON. */
  argsJson: string;
}

type Call = HostCall;

const count = (text: string): number | undefined => (/^\d+$/.test(text.trim()) ? Number(text.trim()) : undefined);

/** The host call a form asks for, or the problem that keeps it from being made. */
export function officialToolCall(form: OfficialToolForm): Call | { problem: 'empty' | 'badJson' | 'noTool' } {
  const input = form.input.trim();
  if (form.tool === 'other') {
    const tool = form.extra.trim();
    if (!tool) return { problem: 'noTool' };
    try {
      return ['official_aux_dispatch', { tool, args: form.argsJson.trim() ? JSON.parse(form.argsJson) : {} }];
    } catch {
      return { problem: 'badJson' };
    }
  }
  if (!input) return { problem: 'empty' };
  const n = count(form.extra);
  switch (form.tool) {
    case 'web_search':
      return ['official_aux_web_search', { query: input }];
    case 'agora_keyword_search':
      return ['official_aux_agora_keyword_search', { query: input, limit: n }];
    case 'agora_semantic_search':
      return ['official_aux_agora_semantic_search', { query: input, limit: n }];
    case 'agora_user_search':
      return ['official_aux_agora_user_search', { query: input, count: n }];
    case 'agora_thread_fetch':
      return ['official_aux_agora_thread_fetch', { postIdOrUrl: input }];
    case 'vision_describe': {
      const paths = form.input.split('\n').map((p) => p.trim()).filter(Boolean);
      return ['official_aux_vision_describe', { paths, question: form.extra.trim() || undefined }];
    }
  }
}

/** What a streaming-output probe of the agent CLI answered, in a sentence's parts. */
export function streamProbeSummary(p: Partial<Pick<StreamingMessagesProbe, 'ok' | 'reason' | 'lineCount' | 'durationMs'>>): { ok: boolean; key: 'streamOk' | 'streamFailed'; params: Record<string, string | number> } {
  if (p.ok) return { ok: true, key: 'streamOk', params: { lines: p.lineCount ?? 0, ms: p.durationMs ?? 0 } };
  return { ok: false, key: 'streamFailed', params: { reason: p.reason || 'unknown' } };
}

const SOFT_FAILS = ['no_project', 'untrusted_project', 'empty_query', 'path_missing', 'not_a_dir', 'spawn_failed'] as const;

/** The text key for a search the host could not run; codes it may add later read as the general one. */
export function softFailKey(code: string): `controls.searchSoft.${(typeof SOFT_FAILS)[number] | 'other'}` {
  const known = (SOFT_FAILS as readonly string[]).includes(code) ? (code as (typeof SOFT_FAILS)[number]) : 'other';
  return `controls.searchSoft.${known}`;
}

/** The recently opened files, newest first, each once, at most `max`. */
export function withRecent(list: readonly string[], path: string, max = 8): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, max);
}

/** The remembered paths that are still there, as the host's `path_exists_many` answers them. */
export async function stillThere(paths: string[], exists: (args: { paths: string[] }) => Promise<{ existing: string[] }>): Promise<string[]> {
  if (paths.length === 0) return [];
  return (await exists({ paths })).existing;
}

const MEDIA_EXT = /\.(png|jpe?g|gif|webp|bmp|svg|avif|mp4|webm|mov|m4v|mp3|wav|ogg|m4a|pdf)$/i;

/**
 * The media files an answer names by a path relative to its folders: the targets of Markdown
 * images and links, and "./"-paths, that name a media file and are no address or absolute path.
 * Each once, in the order they appear.
 */
export function relativeMediaRefs(text: string): string[] {
  const found: string[] = [];
  const add = (raw: string) => {
    const ref = raw.trim().replace(/^<|>$/g, '').split(/[?#]/)[0]!;
    if (!ref || ref.startsWith('/') || ref.startsWith('~') || /^[a-z][a-z0-9+.-]*:/i.test(ref)) return;
    if (!MEDIA_EXT.test(ref) || ref.split('/').includes('..')) return;
    if (!found.includes(ref)) found.push(ref);
  };
  for (const m of text.matchAll(/!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)/g)) add(m[1]!);
  for (const m of text.matchAll(/(?:^|[\s`'"(])(\.\/[^\s`'"()]+)/g)) add(m[1]!);
  return found;
}
