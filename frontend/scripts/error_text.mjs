/**
 * One text for anything thrown: src/host/errors.ts `errorText`. These shapes are the copies it
 * replaced (each said a thrown object its own way, "[object Object]" in some panes); the lint
 * refuses a new one anywhere else in src/.
 */
const USE = 'Say a thrown value with errorText (host/errors.ts).';

const isErrorTest = "[test.type='BinaryExpression'][test.operator='instanceof'][test.right.name='Error']";

export const errorTextCopies = [
  // e instanceof Error ? e.message : …
  { selector: `ConditionalExpression${isErrorTest}[consequent.property.name='message']`, message: USE },
  // if (e instanceof Error) return e.message;
  { selector: `IfStatement${isErrorTest} > ReturnStatement.consequent[argument.property.name='message']`, message: USE },
];

const isString = (node) => (node.type === 'Literal' && typeof node.value === 'string') || node.type === 'TemplateLiteral';

/** Whether the reference `id` is made a text where it stands: String(e), JSON.stringify(e), `${e}`, '' + e, e.toString(). */
function madeText(id) {
  const p = id.parent;
  if (p.type === 'CallExpression' && p.arguments[0] === id) {
    const c = p.callee;
    return (c.type === 'Identifier' && c.name === 'String') || (c.type === 'MemberExpression' && c.object.name === 'JSON' && c.property.name === 'stringify');
  }
  if (p.type === 'TemplateLiteral') return p.parent.type !== 'TaggedTemplateExpression';
  if (p.type === 'BinaryExpression' && p.operator === '+') return isString(p.left === id ? p.right : p.left);
  if (p.type === 'MemberExpression' && p.object === id && p.property.name === 'toString') return p.parent.type === 'CallExpression' && p.parent.callee === p;
  return false;
}

/** A function handed to `.catch(f)` or as `.then(ok, f)`'s second: its first parameter is a thrown value. */
function isRejectionHandler(fn) {
  const call = fn.parent;
  if (call?.type !== 'CallExpression' || call.callee.type !== 'MemberExpression') return false;
  const name = call.callee.property.name;
  return (name === 'catch' && call.arguments[0] === fn) || (name === 'then' && call.arguments[1] === fn);
}

/**
 * Refuses a caught value (a `catch` clause's, or a rejection handler's first parameter) made a
 * text in place of errorText, wherever in its scope it is read; other values are not its concern.
 */
export const caughtTextRule = {
  meta: { type: 'problem', schema: [], messages: { use: USE } },
  create(context) {
    const source = context.sourceCode;
    const check = (variables) => {
      for (const variable of variables)
        for (const ref of variable.references) if (madeText(ref.identifier)) context.report({ node: ref.identifier.parent, messageId: 'use' });
    };
    return {
      CatchClause: (node) => check(source.getDeclaredVariables(node)),
      ':function': (fn) => {
        if (!isRejectionHandler(fn) || fn.params[0]?.type !== 'Identifier') return;
        check(source.getDeclaredVariables(fn).filter((v) => v.defs.some((d) => d.name === fn.params[0])));
      },
    };
  },
};

export const errorTextPlugin = { rules: { 'caught-text': caughtTextRule } };
