/**
 * Fuzzy matching for the command palette: every character of the query must appear in the
 * text in order; contiguous runs, word starts and an early first hit score higher.
 */
export function fuzzyScore(query: string, text: string): number | null {
  const q = query.trim().toLowerCase();
  if (q === '') return 0;
  const t = text.toLowerCase();
  if (t === q) return 1000;
  const at = t.indexOf(q);
  if (at >= 0) return 500 - Math.min(at, 100) + (at === 0 || isBoundary(t, at) ? 100 : 0);
  let score = 0;
  let run = 0;
  let from = 0;
  for (const ch of q) {
    if (ch === ' ') continue;
    const found = t.indexOf(ch, from);
    if (found < 0) return null;
    run = found === from && from > 0 ? run + 1 : 0;
    score += 1 + run * 3 + (isBoundary(t, found) ? 5 : 0) - Math.min(found - from, 10) * 0.5;
    from = found + 1;
  }
  return score;
}

function isBoundary(text: string, index: number): boolean {
  if (index === 0) return true;
  return /[\s\-_/.:]/.test(text[index - 1]!);
}

/** The items that match, best first; ties keep their given order. */
export function rankByFuzzy<T>(query: string, items: readonly T[], textsOf: (item: T) => readonly string[]): T[] {
  const scored: { item: T; score: number; index: number }[] = [];
  items.forEach((item, index) => {
    let best: number | null = null;
    for (const text of textsOf(item)) {
      const s = fuzzyScore(query, text);
      if (s !== null && (best === null || s > best)) best = s;
    }
    if (best !== null) scored.push({ item, score: best, index });
  });
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.map((s) => s.item);
}
