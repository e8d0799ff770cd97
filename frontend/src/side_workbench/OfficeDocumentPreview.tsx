/**
 * PDF pages drawn by pdf.js in its module worker (no scripting, no eval), spreadsheets read by
 * SheetJS and shown as tables, and the text of Word and PowerPoint files. Everything from the file is
 * shown as text or pixels: nothing of it runs or is inserted as markup.
 */
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import type { FileRead, Viewer } from './fileKinds';
import { readBytes } from './filesApi';
import { officeText, type TextSection } from './officeText';

/** Pages drawn at most; the rest are counted. */
const PDF_PAGES = 20;
/** Rows shown of a sheet; the rest are counted. */
const SHEET_ROWS = 1000;
const NO_BYTES = new Uint8Array();

function PdfPages({ bytes }: { bytes: Uint8Array }) {
  const t = useT();
  const box = useRef<HTMLDivElement>(null);
  const [pages, setPages] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    let destroy: (() => void) | null = null;
    void (async () => {
      const pdfjs = await import('pdfjs-dist');
      const workerUrl = (await import('pdfjs-dist/build/pdf.worker.min.mjs?url')).default;
      pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
      // pdf.js takes over the buffer it is given: hand it a copy
      const task = pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, enableXfa: false, useSystemFonts: true });
      destroy = () => void task.destroy();
      const doc = await task.promise;
      if (cancelled) return;
      setPages(doc.numPages);
      for (let n = 1; n <= Math.min(doc.numPages, PDF_PAGES) && !cancelled; n++) {
        const page = await doc.getPage(n);
        const width = box.current?.clientWidth || 360;
        const base = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: (width / base.width) * (window.devicePixelRatio || 1) });
        const canvas = document.createElement('canvas');
        canvas.width = Math.floor(viewport.width);
        canvas.height = Math.floor(viewport.height);
        canvas.className = 'side-pdf-page';
        canvas.setAttribute('aria-label', t('side.office.page', { n }));
        canvas.dataset.testid = 'side-pdf-page';
        await page.render({ canvas, viewport }).promise;
        if (!cancelled) box.current?.appendChild(canvas);
      }
    })().catch((e: unknown) => !cancelled && setError(errorText(e)));
    return () => {
      cancelled = true;
      destroy?.();
    };
  }, [bytes, t]);
  return (
    <>
      {error && <p className="side-error" role="alert">{t('side.office.failed', { error })}</p>}
      {pages !== null && <p className="side-muted">{pages > PDF_PAGES ? t('side.office.pagesShown', { shown: PDF_PAGES, pages }) : t('side.office.pages', { pages })}</p>}
      <div ref={box} className="side-pdf" />
    </>
  );
}

interface Sheet {
  name: string;
  rows: string[][];
  total: number;
}

function SheetTables({ file, bytes }: { file: FileRead; bytes: Uint8Array }) {
  const t = useT();
  const [sheets, setSheets] = useState<Sheet[] | null>(null);
  const [shown, setShown] = useState(0);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    void import('@e965/xlsx')
      .then((XLSX) => {
        const book = file.text !== null ? XLSX.read(file.text, { type: 'string' }) : XLSX.read(bytes, { type: 'array', cellHTML: false, bookVBA: false });
        const out = book.SheetNames.map((name) => {
          const rows = XLSX.utils.sheet_to_json<unknown[]>(book.Sheets[name]!, { header: 1, raw: false, defval: '' });
          return { name, total: rows.length, rows: rows.slice(0, SHEET_ROWS).map((r) => r.map((c) => String(c ?? ''))) };
        });
        if (!cancelled) setSheets(out);
      })
      .catch((e: unknown) => !cancelled && setError(errorText(e)));
    return () => {
      cancelled = true;
    };
  }, [file.text, bytes]);
  if (error) return <p className="side-error" role="alert">{t('side.office.failed', { error })}</p>;
  if (!sheets) return <p className="side-muted">{t('side.loading')}</p>;
  const sheet = sheets[shown];
  return (
    <>
      {sheets.length > 1 && (
        <div className="side-modes" role="tablist" aria-label={t('side.office.sheets')}>
          {sheets.map((s, i) => (
            <button key={s.name} type="button" role="tab" aria-selected={i === shown} onClick={() => setShown(i)}>
              {s.name}
            </button>
          ))}
        </div>
      )}
      {sheet && (
        <>
          {sheet.total > SHEET_ROWS && <p className="side-muted">{t('side.office.rowsShown', { shown: SHEET_ROWS, rows: sheet.total })}</p>}
          <div className="side-sheet-wrap">
            <table className="side-sheet" data-testid="side-sheet" aria-label={sheet.name}>
              <tbody>
                {sheet.rows.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, c) => (
                      <td key={c}>{cell}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
      )}
    </>
  );
}

function WordText({ bytes, kind }: { bytes: Uint8Array; kind: 'docx' | 'pptx' }) {
  const t = useT();
  const [sections, setSections] = useState<TextSection[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    officeText(bytes, kind, (n) => t('side.office.slide', { n })).then(
      (s) => !cancelled && setSections(s),
      (e: unknown) => !cancelled && setError(errorText(e)),
    );
    return () => {
      cancelled = true;
    };
  }, [bytes, kind, t]);
  if (error) return <p className="side-error" role="alert">{t('side.office.failed', { error })}</p>;
  if (!sections) return <p className="side-muted">{t('side.loading')}</p>;
  return (
    <div className="side-office-text" data-testid="side-office-text">
      {sections.map((s, i) => (
        <section key={i}>
          {s.title && <h4>{s.title}</h4>}
          {s.paragraphs.map((p, j) => (
            <p key={j}>{p}</p>
          ))}
        </section>
      ))}
    </div>
  );
}

export default function OfficeDocumentPreview({ file, kind }: { file: FileRead; kind: Extract<Viewer, 'pdf' | 'sheet' | 'wordText'> }) {
  const t = useT();
  const [bytes, setBytes] = useState<Uint8Array | null>(null);
  const [error, setError] = useState<string | null>(null);
  // the host answers a size refusal as truncated; a legacy format it does not stream is still read here
  const refused = file.truncated && file.error !== null;
  // a CSV comes as text with the file; everything else is read as bytes
  const needsBytes = !refused && !(kind === 'sheet' && file.text !== null);
  useEffect(() => {
    if (!needsBytes) return;
    let cancelled = false;
    readBytes(file).then(
      (b) => !cancelled && setBytes(b),
      (e: unknown) => !cancelled && setError(errorText(e)),
    );
    return () => {
      cancelled = true;
    };
  }, [file, needsBytes]);
  if (refused) return <p className="side-muted">{file.error}</p>;
  if (error) return <p className="side-error" role="alert">{t('side.office.failed', { error })}</p>;
  if (kind === 'sheet' && !needsBytes) return <SheetTables file={file} bytes={NO_BYTES} />;
  if (!bytes) return <p className="side-muted">{t('side.loading')}</p>;
  if (kind === 'pdf') return <PdfPages bytes={bytes} />;
  if (kind === 'sheet') return <SheetTables file={file} bytes={bytes} />;
  return <WordText bytes={bytes} kind={/\.pptx$/i.test(file.name) ? 'pptx' : 'docx'} />;
}
