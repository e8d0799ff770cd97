// The mock host answers and sends what the real host does: its own commands and events are typed
// by the page's contract with the host (src/host/contract.ts, written from the host's command
// table and event catalogue) and type-checked here; and a rename is answered as the host answers
// it, without the event the host sends for automatic titles only.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const mockPath = fileURLToPath(new URL('../mock/mockHost.js', import.meta.url));

// `files` holds texts served in place of the disk's (a broken copy beside the mock, so that its
// imports resolve as the mock's do, without writing into the source tree).
function typeErrors(path, files = {}) {
  const options = {
    allowJs: true,
    checkJs: true,
    noEmit: true,
    strictNullChecks: true,
    noImplicitAny: false,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ['lib.es2022.d.ts', 'lib.dom.d.ts'],
    skipLibCheck: true,
    types: [],
  };
  const host = ts.createCompilerHost(options);
  const { fileExists, readFile, getSourceFile } = host;
  host.fileExists = (name) => name in files || fileExists.call(host, name);
  host.readFile = (name) => (name in files ? files[name] : readFile.call(host, name));
  host.getSourceFile = (name, language, ...rest) =>
    name in files
      ? ts.createSourceFile(name, files[name], language)
      : getSourceFile.call(host, name, language, ...rest);
  const program = ts.createProgram([path], options, host);
  return ts
    .getPreEmitDiagnostics(program)
    .map((d) => `${d.file ? `${d.file.fileName}:${d.file.getLineAndCharacterOfPosition(d.start ?? 0).line + 1}: ` : ''}${ts.flattenDiagnosticMessageText(d.messageText, '\n')}`);
}

/** The mock host loaded into a window of its own, with every event it sends recorded. */
function loadMock(scenario) {
  const sent = [];
  const win = { __VORREL_MOCK_SCENARIO__: scenario };
  new Function('window', 'location', readFileSync(mockPath, 'utf8'))(win, { search: '' });
  const internals = win.__VORREL_INTERNALS__;
  const realListen = internals.listen;
  return {
    internals,
    sent,
    record: (names) => names.forEach((name) => realListen(name, (payload) => sent.push({ name, payload }))),
  };
}

describe('the mock host', () => {
  it('names only commands and events of the host, with the host payload shapes', () => {
    expect(typeErrors(mockPath)).toEqual([]);
  }, 60_000);

  it.each([
    ['an event the catalogue lacks', "emit('session://renamed', { sessionId: 'a', title: 'b' });", /session:\/\/renamed/],
    ['a payload of another shape', "emit('session://title', { id: 'a', title: 'b' });", /sessionId/],
    ['a payload key the catalogue lacks', "emit('session://title', { sessionId: 'a', title: 'b', manual: true });", /manual/],
    ['a command the table lacks', 'session_rename_all: function () { return null; },', /session_rename_all/],
  ])('fails the type check for %s', (_, line, named) => {
    const text = readFileSync(mockPath, 'utf8');
    const broken = line.includes('function ()')
      ? text.replace('  var handlers = {\n', `  var handlers = {\n    ${line}\n`)
      : text.replace('  var handlers = {\n', `  ${line}\n  var handlers = {\n`);
    expect(broken).not.toBe(text);
    const path = mockPath.replace(/mockHost\.js$/, '.mockHost.broken.js');
    const errors = typeErrors(path, { [path]: broken });
    expect(errors.length).toBeGreaterThan(0);
    expect(errors.join('\n')).toMatch(named);
  }, 60_000);

  it('answers a rename with the renamed row and sends no title event', async () => {
    const mock = loadMock({ sessions: [{ id: 's1', title: 'Alpha' }, { id: 's2', title: 'Beta' }] });
    mock.record(['session://title', 'session://state']);
    await mock.internals.invoke('session_connect', { sessionId: 's2' });
    const other = await mock.internals.invoke('session_rename', { id: 's1', title: 'Alpha renamed' });
    const live = await mock.internals.invoke('session_rename', { id: 's2', title: 'Beta renamed' });
    expect([other.title, live.title]).toEqual(['Alpha renamed', 'Beta renamed']);
    expect(mock.sent.map((e) => [e.name, e.payload.sessionId, e.payload.title])).toEqual([['session://state', 's2', 'Beta renamed']]);
  });
});
