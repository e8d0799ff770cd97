/** The rows the transcript shows, as the session store holds them. */
import type { ChatMessageStored } from '../api/session';

export interface ToolCall {
  toolCallId: string;
  title: string;
  kind: string;
  status: string;
  detail: string;
  path: string | null;
  /** The text an edit replaced and the one it wrote, when the event carries them. */
  before?: string | null;
  after?: string | null;
  /** What the tool answered, when the event carries it. */
  output?: string | null;
}

/** One row of the transcript: a stored message, a tool card or a marker. */
export interface Entry extends Omit<ChatMessageStored, 'marker'> {
  /** The host's stored marker text, or one of the page's own markers. */
  marker?: unknown;
  streaming?: boolean;
  tool?: ToolCall;
  /**
   * Of a reply the page streams: the end of its text and thought that a journal read brought
   * before the stream did (the host snapshots parts it has not sent yet); those parts, when they
   * come, are already shown.
   */
  ahead?: { content: string; thought: string };
  /**
   * Of a reply the page heard from its middle on (a page reloaded mid-turn): its start is the
   * journal's, which a read puts before what was heard.
   */
  partial?: boolean;
  /** Of such a reply: where the text heard begins in the reply's text, when the host told it. */
  heardFrom?: number;
  /**
   * Of a reply whose text lacks a stretch the page never heard (it listened only after a read of
   * the journal, and parts went out between): where in `content` the text heard from `heardFrom`
   * on begins. What lies before is the read's; a read that holds the reply up to `heardFrom` fills
   * the stretch between.
   */
  heardAt?: number;
  /**
   * Of a failure the page was told of (not one read from the journal): what the host reported,
   * which the row says again in the language shown; `content` holds its words when it came.
   */
  failedWith?: unknown;
}
