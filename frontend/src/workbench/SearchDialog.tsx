import { plainText } from '../ui/plainText';
import { useEffect, useRef, useState } from 'react';
import { sessionMessages, sessionsList, sessionsSearch, type ChatMessageStored, type SessionRow } from '../api/session';
import { errorText, errorWords } from '../host/errors';
import { useT } from '../i18n/react';
import { messageLink } from '../routes/workbench';
import { useDialog } from '../ui/overlay';
import type { SessionSearchHit } from '../host/contract';
import { withTitleHits } from './searchHits';

const SEARCH_LIMIT = 50;

/** Search over every chat's messages (Ctrl+K); choosing a hit opens its chat. */
export function SearchDialog({ onOpen, onClose }: { onOpen(id: string): void; onClose(): void }) {
  const t = useT();
  const dialogRef = useDialog(onClose);
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<SessionSearchHit[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  // the chats whose titles are searched too: read once while the dialog is open, not per query
  const chats = useRef<Promise<SessionRow[]> | null>(null);

  useEffect(() => {
    const q = query.trim();
    seq.current += 1;
    const mine = seq.current;
    if (!q) return;
    // one search per pause in typing
    const timer = window.setTimeout(() => {
      // the chats the page knows are found by their titles as well
      chats.current ??= sessionsList().catch(() => []);
      Promise.all([sessionsSearch({ query: q, limit: SEARCH_LIMIT }), chats.current]).then(
        ([rows, titled]) => {
          if (mine !== seq.current) return;
          setHits(withTitleHits(Array.isArray(rows) ? rows : [], titled, q, SEARCH_LIMIT));
          setError(null);
        },
        (e: unknown) => mine === seq.current && setError(errorWords(t, e)),
      );
    }, 150);
    return () => window.clearTimeout(timer);
  }, [query, t]);

  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal search-dialog"
        role="dialog"
        aria-label={t('search.title')}
        data-testid="search-dialog"
        onClick={(e) => e.stopPropagation()}
        ref={dialogRef}
      >
        <input
          className="form-field"
          autoFocus
          data-testid="search-input"
          placeholder={t('search.placeholder')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {error && <p className="form-error">{error}</p>}
        {query.trim() && hits && hits.length === 0 && <p className="muted">{t('search.none')}</p>}
        {query.trim() && hits && hits.length > 0 && (
          <ul className="search-hits">
            {hits.map((h) => (
              <li key={h.id}>
                <button type="button" className="link-button" data-testid="search-hit" onClick={() => onOpen(h.id)}>
                  <strong>{h.title || t('search.untitled')}</strong>
                  {h.archived && <span className="muted"> · {t('search.archived')}</span>}
                  {h.snippet && <span className="muted search-snippet">{h.snippet}</span>}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

/** What the composer's pickers offer: a message of this chat, a previous prompt, or a chat. */
export type ComposerPickerKind = 'find' | 'history' | 'attach-chat';

interface PickItem {
  key: string;
  label: string;
  detail?: string;
  pick(): void;
}

const RECENT_CHATS = 5;
const SNIPPET = 120;

function snippet(text: string, query: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  const at = query ? flat.toLowerCase().indexOf(query) : -1;
  const start = at > 40 ? at - 40 : 0;
  const cut = flat.slice(start, start + SNIPPET);
  return (start > 0 ? '…' : '') + cut + (start + SNIPPET < flat.length ? '…' : '');
}

/** Shows the message in the transcript, as a link to it does. */
function openMessage(sessionId: string, messageId: string) {
  window.location.hash = messageLink(sessionId, messageId);
}

async function promptsOf(id: string): Promise<string[]> {
  const messages = await sessionMessages(id);
  return messages.filter((m) => m.role === 'user' && m.content.trim()).map((m) => m.content.trim()).reverse();
}

/** The prompts of this chat, newest first, then those of the most recent other chats. */
async function promptHistory(sessionId: string | null): Promise<string[]> {
  const own = sessionId ? await promptsOf(sessionId) : [];
  const others = (await sessionsList())
    .filter((s) => s.id !== sessionId && !s.archived)
    .sort((a, b) => String(b.updatedAt ?? '').localeCompare(String(a.updatedAt ?? '')))
    .slice(0, RECENT_CHATS);
  const rest = await Promise.all(others.map((s) => promptsOf(s.id).catch(() => [])));
  return [...new Set([...own, ...rest.flat()])];
}

/**
 * The composer's pickers: find a message of the chat (opens it in the transcript), recall a
 * previous prompt (into the composer), or pick another chat to attach as context.
 */
export function ComposerPicker({
  kind,
  sessionId,
  initialQuery = '',
  onPrompt = () => {},
  onChat = () => {},
  onClose,
}: {
  kind: ComposerPickerKind;
  sessionId: string | null;
  /** What the picker opens looking for ("/find banana"). */
  initialQuery?: string;
  onPrompt?(text: string): void;
  onChat?(id: string): void;
  onClose(): void;
}) {
  const t = useT();
  const [query, setQuery] = useState(initialQuery);
  const [source, setSource] = useState<{ messages?: ChatMessageStored[]; prompts?: string[]; chats?: SessionRow[] } | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    const load = async () => {
      if (kind === 'find') return { messages: sessionId ? await sessionMessages(sessionId) : [] };
      if (kind === 'history') return { prompts: await promptHistory(sessionId) };
      return { chats: (await sessionsList()).filter((s) => s.id !== sessionId && !s.archived) };
    };
    load().then(
      (s) => alive && setSource(s),
      (e: unknown) => alive && setError(errorText(e)),
    );
    return () => {
      alive = false;
    };
  }, [kind, sessionId]);

  const q = query.trim().toLowerCase();
  const items: PickItem[] = [];
  if (source?.messages && sessionId && q) {
    for (const m of source.messages) {
      if (!m.content.toLowerCase().includes(q)) continue;
      items.push({
        key: m.id,
        label: t(m.role === 'user' ? 'chat.role.user' : m.role === 'system' ? 'chat.role.system' : 'chat.role.assistant'),
        // the hit in the words shown, without the Markdown's marks
        detail: snippet(plainText(m.content), q),
        pick: () => {
          openMessage(sessionId, m.id);
          onClose();
        },
      });
    }
  }
  for (const p of source?.prompts ?? []) {
    if (q && !p.toLowerCase().includes(q)) continue;
    items.push({ key: p, label: snippet(p, q), pick: () => (onPrompt(p), onClose()) });
  }
  for (const c of source?.chats ?? []) {
    const title = c.title || t('search.untitled');
    if (q && !title.toLowerCase().includes(q)) continue;
    items.push({ key: c.id, label: title, pick: () => (onChat(c.id), onClose()) });
  }

  let empty: string | null = null;
  if (kind === 'find' && !sessionId) empty = t('picker.noChat');
  else if (kind === 'find' && !q) empty = null;
  else if (source && items.length === 0) empty = t('picker.none');

  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal search-dialog"
        role="dialog"
        aria-label={t(`slash.cmd.${kind}.title`)}
        data-testid={`picker-${kind}`}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === 'Escape') onClose();
          if (e.key === 'Enter' && items.length > 0) {
            e.preventDefault();
            items[0]!.pick();
          }
        }}
      >
        <h3>{t(`slash.cmd.${kind}.title`)}</h3>
        <input
          className="form-field"
          autoFocus
          data-testid="picker-input"
          aria-label={t(`picker.placeholder.${kind}`)}
          placeholder={t(`picker.placeholder.${kind}`)}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {error && <p className="form-error">{error}</p>}
        {empty && <p className="muted">{empty}</p>}
        {items.length > 0 && (
          <ul className="search-hits">
            {items.map((item) => (
              <li key={item.key}>
                <button type="button" className="link-button" data-testid="picker-item" onClick={item.pick}>
                  <strong>{item.label}</strong>
                  {item.detail && <span className="muted search-snippet">{item.detail}</span>}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
