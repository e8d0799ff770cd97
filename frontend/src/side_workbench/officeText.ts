/** The text of Word and PowerPoint files, read from their zipped XML parts. */
import JSZip from 'jszip';

export interface TextSection {
  title: string | null;
  paragraphs: string[];
}

const W_NS = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const A_NS = 'http://schemas.openxmlformats.org/drawingml/2006/main';

/** The paragraphs of one XML part: each `p` element's `t` texts joined; tabs and breaks kept as such. */
export function paragraphsOf(xml: string, ns: string): string[] {
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  const out: string[] = [];
  for (const p of Array.from(doc.getElementsByTagNameNS(ns, 'p'))) {
    let text = '';
    const walk = (node: Element) => {
      for (const child of Array.from(node.children)) {
        if (child.namespaceURI !== ns) walk(child);
        else if (child.localName === 't') text += child.textContent ?? '';
        else if (child.localName === 'tab') text += '\t';
        else if (child.localName === 'br') text += '\n';
        else if (child.localName !== 'p') walk(child);
      }
    };
    walk(p);
    out.push(text);
  }
  return out;
}

function slideNumber(path: string): number {
  return Number(/slide(\d+)\.xml$/.exec(path)?.[1] ?? 0);
}

/** A .docx's paragraphs as one section, or a .pptx's slides in order, one section each. */
export async function officeText(bytes: Uint8Array, kind: 'docx' | 'pptx', slideTitle: (n: number) => string): Promise<TextSection[]> {
  const zip = await JSZip.loadAsync(bytes);
  if (kind === 'docx') {
    const part = zip.file('word/document.xml');
    if (!part) throw new Error('word/document.xml missing');
    return [{ title: null, paragraphs: paragraphsOf(await part.async('string'), W_NS) }];
  }
  const slides = zip.file(/^ppt\/slides\/slide\d+\.xml$/).sort((a, b) => slideNumber(a.name) - slideNumber(b.name));
  const sections: TextSection[] = [];
  for (const slide of slides) {
    sections.push({ title: slideTitle(slideNumber(slide.name)), paragraphs: paragraphsOf(await slide.async('string'), A_NS) });
  }
  return sections;
}
