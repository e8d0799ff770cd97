import { useEffect, useRef, useState } from 'react';
import type { ChatMessageStored } from '../api/session';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';

interface Props {
  sessionId: string | null;
  hasSessions: boolean;
  messages: ChatMessageStored[];
  loading: boolean;
  streaming: boolean;
  focusMessageId: string | null;
  sending: boolean;
  onSend(text: string): void;
}

function roleLabel(role: string): MessageKey {
  return role === 'user' ? 'chat.role.user' : role === 'system' ? 'chat.role.system' : 'chat.role.assistant';
}

export function ChatView({ sessionId, hasSessions, messages, loading, streaming, focusMessageId, sending, onSend }: Props) {
  const t = useT();
  const [draft, setDraft] = useState('');
  const endRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (focusMessageId) {
      document.getElementById(`msg-${focusMessageId}`)?.scrollIntoView({ block: 'center' });
    } else {
      endRef.current?.scrollIntoView?.({ block: 'end' });
    }
  }, [messages, focusMessageId]);

  const submit = () => {
    const text = draft.trim();
    if (!text || sending) return;
    onSend(text);
    setDraft('');
  };

  let body;
  if (!sessionId && !hasSessions) {
    body = (
      <div className="chat-empty" data-testid="chat-empty">
        <h2>{t('empty.title')}</h2>
        <p className="muted">{t('empty.subtitle')}</p>
      </div>
    );
  } else if (!sessionId) {
    body = (
      <div className="chat-empty" data-testid="chat-empty">
        <p className="muted">{t('empty.pickSession')}</p>
      </div>
    );
  } else if (loading) {
    body = <p className="muted center">{t('chat.loading')}</p>;
  } else if (messages.length === 0) {
    body = <p className="muted center">{t('chat.noMessages')}</p>;
  } else {
    body = (
      <ol className="transcript" data-testid="transcript">
        {messages.map((m) => (
          <li
            key={m.id}
            id={`msg-${m.id}`}
            className={`message role-${m.role}${m.isError ? ' is-error' : ''}${m.id === focusMessageId ? ' focused' : ''}`}
          >
            <div className="message-role">{t(roleLabel(m.role))}</div>
            {m.thought && (
              <details className="message-thought">
                <summary>{t('chat.thinking')}</summary>
                <div className="pre">{m.thought}</div>
              </details>
            )}
            <div className="pre">{m.content}</div>
          </li>
        ))}
        {streaming && <li className="muted small">{t('chat.streaming')}</li>}
        <div ref={endRef} />
      </ol>
    );
  }

  return (
    <main className="chat" data-testid="chat">
      <div className="chat-scroll">{body}</div>
      <form
        className="composer"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <textarea
          aria-label={t('composer.label')}
          data-testid="composer-input"
          placeholder={t('composer.placeholder')}
          value={draft}
          rows={3}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
              event.preventDefault();
              submit();
            }
          }}
        />
        <button type="submit" className="primary" disabled={sending || draft.trim() === ''}>
          {sending ? t('composer.sending') : t('composer.send')}
        </button>
      </form>
    </main>
  );
}
