/** A remote MCP server row's sign-in, and the plugin servers' own sign-in panel. */
export function McpSignIn(props: { name: string; authKind?: string | null; transport?: string | null }) {
  void props;
  return null;
}
