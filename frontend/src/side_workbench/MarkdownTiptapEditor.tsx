/** A Markdown file edited as rich text; what is saved is Markdown again, wrapped lines and endings kept. */
import { useEffect, useMemo, useRef } from 'react';
import { EditorContent, useEditor } from '@tiptap/react';
import { useT } from '../i18n/react';
import type { EditorProps } from './CodeFileEditor';
import { markdownExtensions, markdownManager, serializeMarkdown, survivesRoundTrip } from './markdownExtensions';

export default function MarkdownTiptapEditor({ initial, onChange, onSave }: EditorProps) {
  const t = useT();
  const manager = useMemo(() => markdownManager(), []);
  const original = useRef(initial);
  // a file the model cannot give back unchanged is shown here but edited only in Source
  const lossless = useMemo(() => survivesRoundTrip(initial, manager), [initial, manager]);
  const handlers = useRef({ onChange, onSave });
  useEffect(() => {
    handlers.current = { onChange, onSave };
  }, [onChange, onSave]);

  const editor = useEditor({
    extensions: markdownExtensions(),
    content: manager.parse(initial),
    immediatelyRender: true,
    editable: lossless,
    onUpdate: ({ editor: e }) => handlers.current.onChange(serializeMarkdown(manager, e.getJSON(), original.current)),
    editorProps: {
      attributes: { class: 'side-rich markdown', 'aria-label': t('side.md.rich'), 'data-testid': 'side-rich-editor' },
      handleKeyDown: (view, event) => {
        if (event.key !== 's' || !(event.metaKey || event.ctrlKey)) return false;
        event.preventDefault();
        void handlers.current.onSave(serializeMarkdown(manager, view.state.doc.toJSON(), original.current));
        return true;
      },
    },
  });

  return (
    <>
      {!lossless && (
        <p className="side-notice" role="note">
          {t('side.md.lossy')}
        </p>
      )}
      <EditorContent editor={editor} />
    </>
  );
}
