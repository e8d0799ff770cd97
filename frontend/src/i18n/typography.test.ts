// The written form of whole catalogues: German speaks to the reader in one form of address, French
// is set as French typesetting wants it.
import { describe, expect, it } from 'vitest';
import { loadCatalogue, translate } from './catalogue';

const texts = async (id: 'de' | 'fr') => Object.entries(await loadCatalogue(id)).map(([key, text]) => [key, String(text)] as const);
// a placeholder's value is no word of the text
const withoutPlaceholders = (text: string) => text.replace(/\{[A-Za-z0-9_]+\}/g, '…');

// the familiar form: its pronouns, and the imperatives that begin a clause ("Öffne", "oder wähle")
const DU_PRONOUN = /\b(?:du|dich|dir|dein(?:e[mnrs]?)?)\b/i;
const DU_VERBS = [
  'Öffne', 'Starte', 'Wähle', 'Füge', 'Gib', 'Versuche', 'Melde', 'Teste', 'Installiere', 'Prüfe', 'Klicke', 'Schreibe',
  'Lege', 'Schalte', 'Trage', 'Halte', 'Nutze', 'Verwende', 'Kopiere', 'Speichere', 'Tippe', 'Bearbeite', 'Beende', 'Entferne',
  'Aktiviere', 'Erlaube', 'Ändere', 'Sieh', 'Gehe', 'Warte', 'Lies', 'Setze', 'Behalte', 'Sende', 'Drücke', 'Ziehe', 'Lösche',
  'Stelle', 'Schließe', 'Scanne', 'Bestätige', 'Bitte um', 'Bleibst du', 'Erstelle', 'Wiederhole', 'Lass',
];
const DU_IMPERATIVE = new RegExp(
  `(?:^|[.:;!?]\\s+|,\\s+|\\b(?:oder|und|dann|bitte)\\s+|[—(]\\s*)(?:${DU_VERBS.map((v) => `${v[0]!.toLowerCase()}${v.slice(1)}|${v}`).join('|')})\\b`,
);

/** The parts of a French text outside quotations: a quoted text keeps its own form. */
const unquoted = (text: string) => text.replace(/«[^»]*»/g, '«»');
const SPACE_BEFORE = /[\u00a0\u202f]/;

function frenchFaults(text: string): string[] {
  const faults: string[] = [];
  const plain = unquoted(withoutPlaceholders(text));
  // a colon, semicolon, question or exclamation mark that ends a clause has a no-break space before it
  for (const m of plain.matchAll(/(.)([:;!?])(?=\s|$)/g)) {
    if (!SPACE_BEFORE.test(m[1]!)) faults.push(`no no-break space before "${m[2]}"`);
  }
  for (const m of text.matchAll(/«(.)|(.)»/g)) {
    if (!SPACE_BEFORE.test(m[1] ?? m[2]!)) faults.push('a guillemet without its no-break space');
  }
  if (/\p{L}'\p{L}/u.test(plain)) faults.push('a straight apostrophe');
  if (/\([^()]*\(/.test(plain)) faults.push('parentheses inside parentheses');
  return faults;
}

describe('the written form of the catalogues', () => {
  it('German addresses the reader as "Sie" throughout', async () => {
    const familiar = (await texts('de')).filter(([, text]) => {
      const words = withoutPlaceholders(text);
      return DU_PRONOUN.test(words) || DU_IMPERATIVE.test(words);
    });
    expect(familiar).toEqual([]);
  });

  it('French sets its punctuation, guillemets and apostrophes as French typesetting wants', async () => {
    const faulty = (await texts('fr')).flatMap(([key, text]) => frenchFaults(text).map((f) => `${key}: ${f}`));
    expect(faulty).toEqual([]);
  });

  it.each([
    ['Dictée : indisponible (connectez-vous)', ['no no-break space before ":"']],
    ['Dictée\u00a0: indisponible (aucun service (connectez-vous))', ['parentheses inside parentheses']],
    ["la clé d'API\u202f?", ['a straight apostrophe']],
    ['le nom « bundled\u00a0»', ['a guillemet without its no-break space']],
    ['Erreur\u00a0: «\u00a0vorrel-app: serving\u00a0» ; fin', ['no no-break space before ";"']],
    ['Préchauffés\u00a0: {count} · https://example.invalid/a?b=c', []],
  ])('the French check finds what is wrong in %j', (text, faults) => {
    expect(frenchFaults(text)).toEqual(faults);
  });

  it('French counts with no plural it cannot agree', async () => {
    const fr = await loadCatalogue('fr');
    const one = translate(fr, 'budget.summary', { totalWarm: 1, live: 1, background: 0, parked: 0, maxConcurrent: 8, idleMinutes: 30 }, 'fr');
    expect(one).not.toMatch(/\b[01] \p{L}+s\b/u);
  });
});
