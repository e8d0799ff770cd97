import type { ChatMessageStored } from '../api/session';
import { english } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import { lineDiff } from './lineDiff';
import { settleOpenFence } from './markdownBlocks';
import { fromJournal } from './sessionStore';
import type { Entry } from './transcriptEntry';
import { turnReasonKey } from './turnReasons';
import { planDecisionKey } from './journalRead';
import type { Translate } from '../i18n/catalogue';


const ROLE_HEADING: Record<string, MessageKey> = {
  user: 'chatExport.role.user',
  assistant: 'chatExport.role.assistant',
  system: 'chatExport.role.system',
  tool: 'chatExport.role.tool',
};

/** What a marker row says: a stopped or cut-off reply, a compaction, a generated image. */
function markerLine(entry: Entry, t: Translate): string {
  const m = (entry.marker ?? {}) as { kind?: string; reason?: string; path?: string; decision?: string };
  if (m.kind === 'compact') return t('chat.compacted');
  if (m.kind === 'plan') return t(planDecisionKey(m.decision));
  if (m.kind === 'image') return t('chat.generatedImage', { path: m.path ?? '' });
  if (m.reason === 'user_stop') return t('chatExport.turnStopped');
  if (m.reason === 'agent_exit') return t('chat.turnAgentExit');
  if (m.reason === 'host_exit') return t('chatExport.turnAppExit');
  const said = m.reason ? turnReasonKey(m.reason) : null;
  return said ? t(said) : t('chat.turnMarker');
}

/** `text` as a Markdown quote, every line of it. */
function quoted(text: string): string {
  return text
    .split('\n')
    .map((line) => (line ? `> ${line}` : '>'))
    .join('\n');
}

/** `text` as a code block whose fence no line of it can close, in `language` when given. */
function codeFence(text: string, language = ''): string {
  let longest = 2;
  for (const run of text.matchAll(/`+/g)) longest = Math.max(longest, run[0].length);
  const fence = '`'.repeat(longest + 1);
  return `${fence}${language}\n${text}\n${fence}`;
}

/** An edit's change as the lines it removed and the lines it wrote ("-" and "+" before each). */
const MARK = { same: ' ', removed: '-', added: '+' } as const;

/** The change as a diff of the lines it touched, a kept line between them marked with a space. */
function changeLines(before: string, after: string): string {
  return lineDiff(before, after)
    .flatMap((run) => run.lines.map((line) => `${MARK[run.kind]}${line}`))
    .join('\n');
}

/**
 * The chat as a Markdown document in the page's language: its title, then each message under its
 * speaker, tool steps under their titles and the ends of stopped replies as notes.
 */
export function chatMarkdown(title: string, rows: ChatMessageStored[], t: Translate = english): string {
  const parts = [`# ${title.replace(/\s+/g, ' ').trim() || t('chatExport.untitled')}`];
  for (const row of rows) {
    const m = fromJournal(row);
    const when = m.createdAt ? ` · ${m.createdAt}` : '';
    if (m.role === 'marker') {
      const plan = (m.marker as { plan?: string } | null)?.plan;
      parts.push(`*${markerLine(m, t)}${when}*` + (plan ? `\n\n${quoted(plan)}` : ''));
      continue;
    }
    if (m.tool) {
      const detail = m.tool.detail.trim();
      const change = m.tool.before != null || m.tool.after != null ? changeLines(m.tool.before ?? '', m.tool.after ?? '') : '';
      parts.push(
        `## ${t('chatExport.role.tool')} · ${m.tool.title}${when}` +
          (detail ? `\n\n${codeFence(detail)}` : '') +
          (change ? `\n\n${codeFence(change, 'diff')}` : ''),
      );
      continue;
    }
    // a reply cut inside a code block would turn everything after it into code
    const text = settleOpenFence((m.content ?? '').trim(), true);
    if (!text) continue;
    const role = ROLE_HEADING[m.role];
    const who = role ? t(role) : m.role;
    parts.push(`## ${who}${when}${m.isError ? ` ${t('chatExport.error')}` : ''}\n\n${text}`);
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
