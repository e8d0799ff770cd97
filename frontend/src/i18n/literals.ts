/**
 * Finds the texts a component writes into the page as they stand, instead of taking them from the
 * catalogues: JSX text, a quoted text as a JSX child (also as a branch of `a ? 'x' : 'y'` or
 * `a && 'x'`), and the quoted value of an attribute a reader sees or hears (aria-label, title,
 * placeholder, alt, label). A text counts when it holds a word (two letters in a row); symbols
 * ("×", "▾", "·") and white space do not. Used by literals.test.ts, which runs over src/.
 */
import ts from 'typescript';

export interface Literal {
  line: number;
  text: string;
}

const SHOWN_ATTRIBUTES = new Set(['aria-label', 'title', 'placeholder', 'alt', 'label', 'aria-description']);
const WORD = /\p{L}{2}/u;

function isShown(text: string): boolean {
  return WORD.test(text);
}

/** Whether a quoted text ends up as the child of a JSX element, through branches and groupings. */
function inJsxChild(node: ts.Node): boolean {
  let at: ts.Node = node;
  for (;;) {
    const parent = at.parent;
    if (!parent) return false;
    if (ts.isJsxExpression(parent)) return !ts.isJsxAttribute(parent.parent);
    if (ts.isParenthesizedExpression(parent)) at = parent;
    else if (ts.isConditionalExpression(parent) && parent.condition !== at) at = parent;
    else if (ts.isBinaryExpression(parent) && parent.right === at && [ts.SyntaxKind.AmpersandAmpersandToken, ts.SyntaxKind.BarBarToken, ts.SyntaxKind.QuestionQuestionToken].includes(parent.operatorToken.kind)) at = parent;
    else return false;
  }
}

export function findLiterals(source: string, fileName = 'component.tsx'): Literal[] {
  const file = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const found: Literal[] = [];
  const add = (node: ts.Node, raw: string) => {
    const text = raw.replace(/\s+/g, ' ').trim();
    if (isShown(text)) found.push({ line: file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1, text });
  };
  const visit = (node: ts.Node) => {
    if (ts.isJsxText(node)) add(node, node.text);
    else if (ts.isJsxAttribute(node) && node.initializer && ts.isStringLiteral(node.initializer) && SHOWN_ATTRIBUTES.has(node.name.getText(file))) {
      add(node, node.initializer.text);
    } else if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && inJsxChild(node)) add(node, node.text);
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}
