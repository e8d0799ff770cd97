import { afterEach, describe, expect, it, vi } from 'vitest';
import { HostError } from '../host/errors';
import { translate } from '../i18n/catalogue';
import id from '../i18n/locales/id';

const saveTempAttachment = vi.fn();
vi.mock('../api/media', () => ({ saveTempAttachment: (...args: unknown[]) => saveTempAttachment(...args), editorsList: vi.fn(), mediaServerEndpoint: vi.fn() }));

const { MAX_ATTACHMENT_BYTES, attachBlob, attachFailureWords } = await import('./mediaApi');
const t = (key: Parameters<typeof translate>[1], params?: Record<string, string | number>) => translate(id, key, params, 'id');
const number = (n: number) => n.toLocaleString('id');

/** What the reader is told when the file `blob` named `name` is attached and the host answers `host`. */
async function told(blob: Blob, name: string | null, host: () => Promise<unknown>): Promise<string> {
  saveTempAttachment.mockImplementation(host);
  return attachBlob(blob, name).then(
    () => 'attached',
    (e: unknown) => attachFailureWords(t, number, e),
  );
}

afterEach(() => saveTempAttachment.mockReset());

describe('a file not attached is told why in the reader’s words', () => {
  const big = { size: MAX_ATTACHMENT_BYTES + 1, type: 'image/png', arrayBuffer: () => Promise.reject(new Error('read')) } as unknown as Blob;
  it.each([
    ['larger than the page sends', big, 'Foto liburan.png', () => Promise.resolve({}), 'Foto liburan.png lebih besar dari 40 MiB, batas ukuran satu berkas'],
    ['empty', new Blob([]), 'kosong.txt', () => Promise.resolve({}), 'kosong.txt kosong: tidak ada isi yang bisa dilampirkan'],
    ['refused by the host as too large', new Blob(['x']), null, () => Promise.reject(new HostError('attachment too large (max 40 MiB)')), 'berkas ini lebih besar dari 40 MiB, batas ukuran satu berkas'],
    ['refused by the host as empty', new Blob(['x']), 'a.bin', () => Promise.reject(new HostError('empty attachment payload')), 'a.bin kosong: tidak ada isi yang bisa dilampirkan'],
    ['failed otherwise: the host’s own words', new Blob(['x']), 'a.bin', () => Promise.reject(new HostError('disk full')), 'disk full'],
  ])('%s', async (_, blob, name, host, words) => {
    expect(await told(blob, name, host)).toBe(words);
  });

  it('sends nothing to the host for a file it would refuse', async () => {
    await told(big, 'x.png', () => Promise.resolve({}));
    await told(new Blob([]), 'y.png', () => Promise.resolve({}));
    expect(saveTempAttachment).not.toHaveBeenCalled();
  });
});
