/** The kinds of tool the protocol names: the host gives one as a tool's name where the agent named none. */
export const TOOL_KINDS = ['read', 'edit', 'delete', 'move', 'search', 'execute', 'think', 'fetch', 'switch_mode', 'other'] as const;
export type ToolKind = (typeof TOOL_KINDS)[number];

/** The kind a tool's name is, when it is one of the protocol's. */
export function toolKindOf(name: string | null | undefined): ToolKind | null {
  return TOOL_KINDS.find((k) => k === name) ?? null;
}
