import { useEffect, useMemo, useState } from 'react';
import { MessageMedia } from '../files/MessageMedia';
import type { Attachment } from '../files/mediaApi';
import { relativeMediaRefs } from './model';
import { sessionMediaRoot, sessionResolveRelativeMedia } from '../api/files';

/**
 * Under an answer: the media files it names by relative paths (an image the agent saved as
 * "out/chart.png"), found in the chat's own folders and shown as attachments are.
 */
export function RelativeMedia({ sessionId, text }: { sessionId: string; text: string }) {
  const refs = useMemo(() => relativeMediaRefs(text), [text]);
  const [found, setFound] = useState<{ key: string; rows: Attachment[] }>({ key: '', rows: [] });
  const [root, setRoot] = useState<string | null>(null);
  const key = refs.join('\n');
  useEffect(() => {
    if (!key) return;
    let live = true;
    sessionResolveRelativeMedia({ id: sessionId, relatives: key.split('\n') }).then(
      (rows) => live && setFound({ key, rows: Array.isArray(rows) ? rows : [] }),
      () => live && setFound({ key, rows: [] }),
    );
    sessionMediaRoot({ id: sessionId }).then(
      (r) => live && setRoot(r),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [sessionId, key]);
  const rows = found.key === key ? found.rows : [];
  if (rows.length === 0) return null;
  return (
    <div data-testid="relative-media" title={root ?? undefined}>
      <MessageMedia attachments={rows} />
    </div>
  );
}
