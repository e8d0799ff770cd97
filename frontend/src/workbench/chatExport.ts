import type { ChatMessageStored } from '../api/session';

const ROLE_HEADING: Record<string, string> = { user: 'You', assistant: 'Assistant', system: 'System' };

/** The chat as a Markdown document: its title, then each message under its speaker. */
export function chatMarkdown(title: string, rows: ChatMessageStored[]): string {
  const parts = [`# ${title.replace(/\s+/g, ' ').trim() || 'Chat'}`];
  for (const m of rows) {
    const text = (m.content ?? '').trim();
    if (!text) continue;
    const who = ROLE_HEADING[m.role] ?? m.role;
    const when = m.createdAt ? ` · ${m.createdAt}` : '';
    parts.push(`## ${who}${when}${m.isError ? ' (error)' : ''}\n\n${text}`);
  }
  return parts.join('\n\n') + '\n';
}

/** A file name for the export: the title's letters and digits, never a path. */
export function exportFileName(title: string): string {
  const stem = title
    .normalize('NFKD')
    .replace(/\p{M}+/gu, '')
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60);
  return `${stem || 'chat'}.md`;
}

/** Hands the text to the browser as a download. */
export function downloadText(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  window.setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** UTF-8 bytes as standard base64. */
export function base64Utf8(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}
