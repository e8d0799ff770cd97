/** What the plan card shows of a plan's text beside its list of steps. */
import type { PlanEntry } from './sessionStore';

// a list item of Markdown: "1. ", "2) ", "- ", "* ", "+ ", with or without a check box
const LIST_ITEM = /^\s*(?:\d+[.)]|[-*+])\s+(?:\[[ xX]\]\s+)?(.*)$/;
const HEADING = /^\s{0,3}#{1,6}(?:\s|$)/;

/** A step's words as they compare: emphasis and code marks, and blanks at either end, left out. */
function stepWords(text: string): string {
  return text
    .replace(/[*_`~]+/g, '')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
}

/**
 * The plan's text to show above its steps: the list items that say a step the card lists anyway
 * are left out, and a text left with nothing but headings (the "## Plan" over the steps) is none.
 */
export function bodyBesideSteps(body: string | null, entries: readonly PlanEntry[]): string | null {
  if (!body?.trim()) return null;
  if (entries.length === 0) return body;
  const steps = new Set(entries.map((e) => stepWords(e.content)));
  const kept = body.split('\n').filter((line) => {
    const item = LIST_ITEM.exec(line);
    return !item || !steps.has(stepWords(item[1]!));
  });
  const rest = kept.filter((line) => line.trim() !== '');
  if (rest.length === 0 || rest.every((line) => HEADING.test(line))) return null;
  return kept.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}
