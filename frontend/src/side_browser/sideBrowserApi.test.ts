import { describe, expect, it } from 'vitest';
import { applyDownload, type DownloadEvent, type DownloadRow } from './sideBrowserApi';

const ev = (e: Partial<DownloadEvent>): DownloadEvent => ({
  phase: 'requested', label: 'resource-browser:main', url: '', path: null, success: null, fileName: null, ...e,
});

describe('the downloads list', () => {
  it('settles each download on its own row, whatever road it took', () => {
    let n = 1;
    const next = () => n++;
    let rows: DownloadRow[] = [];
    rows = applyDownload(rows, ev({ url: 'https://a/x.pdf', fileName: 'x.pdf' }), next);
    rows = applyDownload(rows, ev({ url: 'blob-download:b.bin', fileName: 'b.bin' }), next);
    rows = applyDownload(rows, ev({ phase: 'finished', url: 'download:/d/b2.bin', path: '/d/b2.bin', success: true, fileName: 'b2.bin' }), next);
    rows = applyDownload(rows, ev({ phase: 'cancelled', url: 'https://a/x.pdf', success: false, fileName: 'x.pdf' }), next);
    expect(rows.map((r) => [r.fileName, r.state, r.path])).toEqual([
      ['b2.bin', 'saved', '/d/b2.bin'],
      ['x.pdf', 'cancelled', null],
    ]);
  });

  it('keeps an end without its start as a row of its own', () => {
    const rows = applyDownload([], ev({ phase: 'finished', url: 'download:f', success: false, fileName: 'f' }), () => 7);
    expect(rows).toEqual([{ id: 7, url: 'download:f', fileName: 'f', state: 'failed', path: null }]);
  });
});
