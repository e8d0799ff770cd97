/**
 * The first layout of the workbench looks up every font face its first frame shows (the body's
 * regular, semi-bold, bold and italic, the code font): a process's first use of each face costs
 * a few milliseconds of font matching, in the one task that paints a chat. Laid out in a hidden
 * box while the page is idle, waiting for the host's first answers, those faces are found by
 * then. Not in the entry module's own task: the host's socket sends the first reads only once
 * that task has ended. Answers a function that takes the box away (or calls it off).
 */
export function warmFaces(doc: Document, win: Window = window): () => void {
  const box = doc.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = 'position:fixed;left:-9999px;top:0;width:400px;visibility:hidden;pointer-events:none';
  // the styles' own rules pick the faces (the code font of the transcript's markdown)
  box.className = 'markdown';
  const line = doc.createElement('p');
  const faces: [string, string][] = [
    ['span', ''],
    ['span', 'font-weight:600'],
    ['strong', ''],
    ['em', ''],
    ['code', ''],
    ['span', 'font-family:monospace'],
  ];
  for (const [tag, style] of faces) {
    const part = doc.createElement(tag);
    if (style) part.style.cssText = style;
    part.textContent = 'Aa 09';
    line.append(part);
  }
  box.append(line);
  const idle = win.requestIdleCallback?.bind(win) ?? ((f: () => void) => win.setTimeout(f));
  const cancel = win.cancelIdleCallback?.bind(win) ?? ((id: number) => win.clearTimeout(id));
  const asked = idle(() => {
    doc.body.append(box);
    // laid out now, in the idle time, not in the next frame, which may be the chat's first one
    void box.offsetHeight;
  });
  return () => {
    cancel(asked);
    box.remove();
  };
}
