/**
 * The first layout of the workbench looks up every font face its first frame shows (the body's
 * regular, semi-bold, bold and italic, the code font): a process's first use of each face costs
 * a few milliseconds of font matching, in the one task that paints a chat. Laid out in a hidden
 * box while the page still waits for the host's first answers, those faces are found by then.
 * Answers a function that takes the box away.
 */
export function warmFaces(doc: Document): () => void {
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
  doc.body.append(box);
  return () => box.remove();
}
