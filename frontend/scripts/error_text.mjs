/**
 * One text for anything thrown: src/host/errors.ts `errorText`. These shapes are the copies it
 * replaced (each said a thrown object its own way, "[object Object]" in some panes); the lint
 * refuses a new one anywhere else in src/.
 */
const USE = 'Say a thrown value with errorText (host/errors.ts).';

const isErrorTest = "[test.type='BinaryExpression'][test.operator='instanceof'][test.right.name='Error']";
const stringOf = "CallExpression[callee.name='String'][arguments.length=1][arguments.0.type='Identifier']";
const jsonOf = "CallExpression[callee.object.name='JSON'][callee.property.name='stringify'][arguments.0.type='Identifier']";

export const errorTextCopies = [
  // e instanceof Error ? e.message : …
  { selector: `ConditionalExpression${isErrorTest}[consequent.property.name='message']`, message: USE },
  // if (e instanceof Error) return e.message;
  { selector: `IfStatement${isErrorTest} > ReturnStatement.consequent[argument.property.name='message']`, message: USE },
  // catch (e) { …String(e)… } and .catch((e) => …String(e)…)
  { selector: `CatchClause ${stringOf}`, message: USE },
  { selector: `CatchClause ${jsonOf}`, message: USE },
  { selector: `CallExpression[callee.property.name='catch'] > :function ${stringOf}`, message: USE },
  { selector: `CallExpression[callee.property.name='catch'] > :function ${jsonOf}`, message: USE },
];
