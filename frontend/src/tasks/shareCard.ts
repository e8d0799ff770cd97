/** The "share card": one message drawn as a PNG and saved through the host's save dialog. */
import { isMirrorClient } from '../host';
import { isDialogUnavailable } from '../ui/folderChooser';
import { exportBytesSave } from '../api/diagnostics';

/** The base64 payload of a `data:` URL; null when it is not a base64 data URL of an image. */
export function dataUrlBase64(url: string): string | null {
  const m = /^data:image\/[a-z0-9.+-]+;base64,([A-Za-z0-9+/=]+)$/i.exec(url);
  return m?.[1] ?? null;
}

/** The file name offered for a message's card: file-safe, whatever the message id holds. */
export function shareCardName(messageId: string, now: Date): string {
  const id = messageId.replace(/[^A-Za-z0-9_-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40) || 'message';
  const day = now.toISOString().slice(0, 10);
  return `vorrel-card-${day}-${id}.png`;
}

export type ShareOutcome = { kind: 'saved'; path: string } | { kind: 'cancelled' } | { kind: 'downloaded' };

/** Draws the card element as a PNG at twice its size; the library loads only when a card is made. */
export async function renderCard(card: HTMLElement): Promise<string> {
  const { toPng } = await import('html-to-image');
  const background = getComputedStyle(card).backgroundColor || '#0d0d0d';
  // the card waits off screen; drawn, it stands at the origin
  return toPng(card, { pixelRatio: 2, backgroundColor: background, style: { position: 'static', left: '0', top: '0' } });
}

/** Saves the PNG where the user chooses; a browser without the host's dialog downloads it instead. */
export async function saveCard(dataUrl: string, name: string, dialogTitle: string): Promise<ShareOutcome> {
  const bytesBase64 = dataUrlBase64(dataUrl);
  if (!bytesBase64) throw new Error('the card was not drawn as a PNG');
  const download = (): ShareOutcome => {
    const a = document.createElement('a');
    a.href = dataUrl;
    a.download = name;
    a.click();
    return { kind: 'downloaded' };
  };
  // a mirror client's browser has no host dialog to reach: it downloads
  if (isMirrorClient()) return download();
  try {
    const out = await exportBytesSave({
      bytesBase64,
      defaultName: name,
      dialogTitle,
      filterName: 'PNG image',
      extensions: ['png'],
    });
    return out.path ? { kind: 'saved', path: out.path } : { kind: 'cancelled' };
  } catch (error) {
    if (!isDialogUnavailable(error)) throw error;
    return download();
  }
}
