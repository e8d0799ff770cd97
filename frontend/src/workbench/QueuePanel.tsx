import { IconArrowDown, IconArrowUp, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { useT } from '../i18n/react';
import type { QueueItem } from './sendQueue';

export interface QueueControls {
  items: QueueItem[];
  held: boolean;
  midTurn: boolean;
  onRemove(id: string): void;
  onMove(id: string, to: number): void;
  onEdit(id: string, text: string): string | null;
  onSendNow(id: string): void;
  onSteer(id: string): void;
  onClearAll(): void;
  onRetry(): void;
}

interface Editing {
  id: string;
  text: string;
  error: string | null;
}

/** The messages waiting to be sent, above the composer: one of them at a time is edited in place. */
export function QueuePanel({ queue }: { queue: QueueControls }) {
  const t = useT();
  const [editing, setEditing] = useState<Editing | null>(null);
  if (queue.items.length === 0) return null;
  const saveEdit = (id: string) => {
    if (!editing) return;
    const error = queue.onEdit(id, editing.text);
    setEditing(error ? { ...editing, error } : null);
  };
  return (
    <section className="queue-panel" data-testid="queue-panel">
      <header>
        <span>{t('queue.count', { n: queue.items.length })}</span>
        {queue.held && (
          <span className="queue-held">
            {t('queue.paused')}{' '}
            <button type="button" className="link-button" onClick={queue.onRetry}>
              {t('queue.retry')}
            </button>
          </span>
        )}
        <button type="button" className="link-button" onClick={queue.onClearAll}>
          {t('queue.clearAll')}
        </button>
      </header>
      <ol>
        {queue.items.map((item, i) => (
          <li key={item.id} className={item.source === 'external' ? 'external' : undefined}>
            {editing?.id === item.id ? (
              <QueueEdit editing={editing} onChange={setEditing} onSave={() => saveEdit(item.id)} />
            ) : (
              <button type="button" className="queue-text" title={t('queue.edit')} onClick={() => setEditing({ id: item.id, text: item.storedDisplay, error: null })}>
                {item.storedDisplay}
              </button>
            )}
            <QueueActions queue={queue} id={item.id} at={i} />
          </li>
        ))}
      </ol>
    </section>
  );
}

/** A queued message's words being edited: Enter saves as the button does, Escape leaves them as they were. */
function QueueEdit({ editing, onChange, onSave }: { editing: Editing; onChange(next: Editing | null): void; onSave(): void }) {
  const t = useT();
  return (
    <span className="queue-edit">
      <input
        autoFocus
        aria-label={t('queue.edit')}
        value={editing.text}
        onChange={(e) => onChange({ ...editing, text: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
            e.preventDefault();
            onSave();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onChange(null);
          }
        }}
      />
      <button type="button" className="link-button" onClick={onSave}>
        {t('queue.save')}
      </button>
      {editing.error && <span className="prompt-error">{editing.error}</span>}
    </span>
  );
}

function QueueActions({ queue, id, at }: { queue: QueueControls; id: string; at: number }) {
  const t = useT();
  return (
    <span className="queue-actions">
      <button type="button" className="icon-button" aria-label={t('queue.up')} onClick={() => queue.onMove(id, at - 1)}>
        <IconArrowUp size={14} />
      </button>
      <button type="button" className="icon-button" aria-label={t('queue.down')} onClick={() => queue.onMove(id, at + 1)}>
        <IconArrowDown size={14} />
      </button>
      <button type="button" className="link-button" onClick={() => queue.onSendNow(id)}>
        {t('queue.sendNow')}
      </button>
      <button
        type="button"
        className="link-button"
        disabled={!queue.midTurn}
        title={queue.midTurn ? undefined : t('queue.steerOnlyMidTurn')}
        onClick={() => queue.onSteer(id)}
      >
        {t('queue.steer')}
      </button>
      <button type="button" className="icon-button" aria-label={t('queue.remove')} onClick={() => queue.onRemove(id)}>
        <IconTrash size={14} />
      </button>
    </span>
  );
}
