/** The editor's document model for Markdown, shared by the editor and its round-trip test. */
import { renderNestedMarkdownContent, type AnyExtension, type JSONContent, type MarkdownRendererHelpers, type RenderContext } from '@tiptap/core';
import { MarkdownManager } from '@tiptap/markdown';
import StarterKit from '@tiptap/starter-kit';
import { ListItem } from '@tiptap/extension-list';

/** A list item whose wrapped lines keep their indentation, so a hand-wrapped list survives a save. */
const WrappedListItem = ListItem.extend({
  renderMarkdown: (node: JSONContent, h: MarkdownRendererHelpers, ctx: RenderContext) => {
    const prefix = (c: RenderContext) => {
      if (c.parentType !== 'orderedList') return '- ';
      const attrs = (c.meta?.parentAttrs ?? {}) as { start?: number };
      return `${(attrs.start ?? 1) + (c.index ?? 0)}. `;
    };
    return renderNestedMarkdownContent(node, h, prefix, ctx, {
      alignNestedToPrefix: ctx.parentType === 'orderedList',
      indentMainContent: true,
    });
  },
});

export function markdownExtensions(): AnyExtension[] {
  return [StarterKit.configure({ listItem: false, link: { openOnClick: false } }), WrappedListItem];
}

/** The text saved for `markdown` after it went through the editor's model, ending as the original ends. */
export function serializeMarkdown(manager: MarkdownManager, doc: JSONContent, original: string): string {
  const out = manager.serialize(doc);
  const ending = /\n*$/.exec(original)?.[0] ?? '';
  return out.replace(/\n*$/, '') + ending;
}

export function markdownManager(): MarkdownManager {
  return new MarkdownManager({ extensions: markdownExtensions() });
}

/** True when the editor's model gives `markdown` back unchanged, so editing it there loses nothing else. */
export function survivesRoundTrip(markdown: string, manager: MarkdownManager = markdownManager()): boolean {
  return serializeMarkdown(manager, manager.parse(markdown), markdown) === markdown;
}
