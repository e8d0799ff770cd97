/** A file's text in CodeMirror: its language by extension, search, and saving with Ctrl/Cmd+S. */
import { useEffect, useRef } from 'react';
import { basicSetup } from 'codemirror';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { indentWithTab } from '@codemirror/commands';
import { openSearchPanel } from '@codemirror/search';
import type { Translate } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { languageFor, type EditorLanguage } from './fileKinds';
import { lineBreakHandling } from './lineBreaks';

async function languageSupport(language: EditorLanguage): Promise<Extension> {
  switch (language) {
    case 'javascript':
    case 'typescript':
    case 'jsx':
    case 'tsx': {
      const { javascript } = await import('@codemirror/lang-javascript');
      return javascript({ typescript: language === 'typescript' || language === 'tsx', jsx: language === 'jsx' || language === 'tsx' });
    }
    case 'python':
      return (await import('@codemirror/lang-python')).python();
    case 'json':
      return (await import('@codemirror/lang-json')).json();
    case 'markdown':
      return (await import('@codemirror/lang-markdown')).markdown();
    case 'css':
      return (await import('@codemirror/lang-css')).css();
    case 'html':
      return (await import('@codemirror/lang-html')).html();
    case 'cpp':
      return (await import('@codemirror/lang-cpp')).cpp();
    case 'rust':
      return (await import('@codemirror/lang-rust')).rust();
    case 'plain':
      return [];
  }
}

// The editor's own words (its fold markers' tooltips, its search panel), said in the page's language.
const PHRASES: readonly [string, MessageKey][] = [
  ['Fold line', 'side.editor.cm.foldLine'],
  ['Unfold line', 'side.editor.cm.unfoldLine'],
  ['folded code', 'side.editor.cm.foldedCode'],
  ['unfold', 'side.editor.cm.unfold'],
  ['Find', 'side.editor.cm.find'],
  ['Replace', 'side.editor.cm.replace'],
  ['next', 'side.editor.cm.next'],
  ['previous', 'side.editor.cm.previous'],
  ['all', 'side.editor.cm.all'],
  ['match case', 'side.editor.cm.matchCase'],
  ['regexp', 'side.editor.cm.regexp'],
  ['by word', 'side.editor.cm.byWord'],
  ['replace', 'side.editor.cm.replaceOne'],
  ['replace all', 'side.editor.cm.replaceAll'],
  ['close', 'side.editor.cm.close'],
];

function phrases(t: Translate): Extension {
  return EditorState.phrases.of(Object.fromEntries(PHRASES.map(([phrase, key]) => [phrase, t(key)])));
}

export interface EditorProps {
  initial: string;
  onChange: (content: string) => void;
  onSave: (content: string) => void | Promise<void>;
}

export default function CodeFileEditor({ name, initial, onChange, onSave }: EditorProps & { name: string }) {
  const t = useT();
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const words = useRef(new Compartment());
  // the latest callbacks, read by the editor's listeners without rebuilding the editor
  const handlers = useRef({ onChange, onSave });
  useEffect(() => {
    handlers.current = { onChange, onSave };
  }, [onChange, onSave]);

  useEffect(() => {
    if (!host.current) return;
    let live = true;
    const language = new Compartment();
    const lines = lineBreakHandling(initial);
    const editor = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: initial,
        extensions: [
          basicSetup,
          words.current.of(phrases(t)),
          lines.extension,
          language.of([]),
          keymap.of([
            indentWithTab,
            { key: 'Mod-s', preventDefault: true, run: (v) => (void handlers.current.onSave(lines.text(v.state)), true) },
          ]),
          EditorView.updateListener.of((u) => {
            if (u.docChanged) handlers.current.onChange(lines.text(u.state));
          }),
        ],
      }),
    });
    view.current = editor;
    void languageSupport(languageFor(name)).then((support) => {
      if (live) editor.dispatch({ effects: language.reconfigure(support) });
    });
    return () => {
      live = false;
      editor.destroy();
      view.current = null;
    };
    // the editor is built once per mount; a reload remounts it with the new text
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // a language chosen while the file is open reaches the editor's words too
  useEffect(() => {
    view.current?.dispatch({ effects: words.current.reconfigure(phrases(t)) });
  }, [t]);

  return (
    <div className="side-editor">
      <div className="side-editor-bar">
        <button type="button" className="link-button" onClick={() => view.current && openSearchPanel(view.current)}>
          {t('side.editor.search')}
        </button>
      </div>
      <div ref={host} className="side-editor-host" data-testid="side-code-editor" />
    </div>
  );
}
