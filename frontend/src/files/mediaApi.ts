import { listen, pageServerPath } from '../host';
import { editorsList, mediaServerEndpoint, saveTempAttachment } from '../api/media';
import type { ClassifiedPath, EditorsList, MediaServerEndpoint, MessageAttachment } from '../host/contract';
import { errorText } from '../host/errors';
import type { Translate } from '../i18n/catalogue';

/** What a message attachment needs: a file path and its shown name. */
export type Attachment = MessageAttachment;

export const MAX_ATTACHMENT_BYTES = 40 * 1024 * 1024;

const IMAGE_EXT = /\.(png|jpe?g|gif|webp|bmp|heic|avif|tiff?)$/i;
const VIDEO_EXT = /\.(mp4|mov|mkv|m4v|avi|mpg|mpeg|ogv|3gp|webm)$/i;

export function isImagePath(path: string): boolean {
  return IMAGE_EXT.test(path);
}

export function isVideoPath(path: string): boolean {
  return VIDEO_EXT.test(path);
}

/**
 * The address of a local file on the "media" scheme: the headless shell serves it under its own
 * path on the page's origin (the mirror under its token), the desktop web view under the scheme itself.
 */
export function mediaUrl(path: string, location: { protocol: string } = window.location): string {
  const encoded = encodeURIComponent(path);
  return location.protocol === 'http:' || location.protocol === 'https:'
    ? pageServerPath(`/__vorrel/media/${encoded}`)
    : `media://localhost/${encoded}`;
}

/** The loopback media server's address of a file (videos seek through its ranges). */
export function mediaServerUrl(endpoint: MediaServerEndpoint, path: string): string {
  return `${endpoint.baseUrl}/v1/media?t=${encodeURIComponent(endpoint.token)}&p=${encodeURIComponent(path)}`;
}

/** Base64 of bytes, in slices so that a large file does not overflow the call stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

/** Paths the desktop reports as dropped on the window. */
export function onWindowDrop(handler: (paths: string[]) => void): () => void {
  return listen('window://drop', (payload) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === 'string') : [];
    if (paths.length > 0) handler(paths);
  });
}

// The host's words for the same refusals (media/attachments.cpp)
const HOST_REFUSALS: Record<string, AttachmentRefused['reason']> = {
  'attachment too large (max 40 MiB)': 'tooLarge',
  'empty attachment payload': 'empty',
};

/** A file that is not attached, and why: larger than MAX_ATTACHMENT_BYTES, or empty. */
export class AttachmentRefused extends Error {
  constructor(
    readonly reason: 'tooLarge' | 'empty',
    readonly fileName: string,
  ) {
    super(`${fileName}: ${reason}`);
    this.name = 'AttachmentRefused';
  }
}

/** A file held in memory (pasted or dropped bytes) as an attachment file on the host. */
export async function attachBlob(file: Blob, name: string | null): Promise<ClassifiedPath> {
  const shown = name ?? '';
  if (file.size > MAX_ATTACHMENT_BYTES) throw new AttachmentRefused('tooLarge', shown);
  if (file.size === 0) throw new AttachmentRefused('empty', shown);
  const bytes = new Uint8Array(await file.arrayBuffer());
  return saveTempAttachment(bytesToBase64(bytes), name, file.type || null).catch((error: unknown) => {
    const reason = HOST_REFUSALS[errorText(error)];
    throw reason ? new AttachmentRefused(reason, shown) : error;
  });
}

/** Why a file was not attached, in the reader's words where the page knows the reason. */
export function attachFailureWords(t: Translate, formatNumber: (n: number) => string, error: unknown): string {
  if (!(error instanceof AttachmentRefused)) return errorText(error);
  const name = error.fileName || t('files.attach.thisFile');
  return error.reason === 'tooLarge'
    ? t('files.attach.tooLarge', { name, mib: formatNumber(MAX_ATTACHMENT_BYTES / (1024 * 1024)) })
    : t('files.attach.empty', { name });
}

let endpoint: Promise<MediaServerEndpoint> | null = null;
/** The media server's endpoint, asked once (again after a failure). */
export function mediaServer(): Promise<MediaServerEndpoint> {
  if (!endpoint) {
    endpoint = mediaServerEndpoint();
    endpoint.catch(() => {
      endpoint = null;
    });
  }
  return endpoint;
}

let editors: Promise<EditorsList> | null = null;
const CODE_EDITORS = ['cursor', 'code', 'codium', 'windsurf', 'zed'];
/** The code editor a file named in the chat opens in: the first detected one, else the host's choice. */
export async function preferredEditor(): Promise<string> {
  if (!editors) {
    editors = editorsList();
    editors.catch(() => {
      editors = null;
    });
  }
  try {
    const list = await editors;
    for (const id of CODE_EDITORS) if (list.editors.some((e) => e.id === id && e.available)) return id;
  } catch {
    // the host's own choice below
  }
  return 'editor';
}

/** Absolute file paths named in a text, with the line when one follows (":42"), each once. */
export function fileReferences(text: string): { path: string; line: number | null }[] {
  const out: { path: string; line: number | null }[] = [];
  const re = /(?:^|[\s(`'"])(\/[^\s`'"():]+\.[A-Za-z0-9]{1,8})(?::(\d{1,7}))?/g;
  for (const m of text.matchAll(re)) {
    const path = m[1]!;
    if (out.some((r) => r.path === path)) continue;
    out.push({ path, line: m[2] ? Number(m[2]) : null });
  }
  return out;
}

/** The message as the agent reads it: the text, then one "@" line per attachment not named yet. */
export function withMentions(text: string, attachments: Attachment[]): string {
  const named = new Set(text.split('\n').filter((l) => l.startsWith('@')).map((l) => l.slice(1).trim()));
  const lines = attachments.filter((a) => !named.has(a.path)).map((a) => `@${a.path}`);
  if (lines.length === 0) return text;
  return text ? `${text}\n\n${lines.join('\n')}` : lines.join('\n');
}
