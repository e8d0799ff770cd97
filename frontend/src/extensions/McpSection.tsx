/** Settings › Extensions › MCP: the MCP servers the agent knows for a project. */
export function McpSection() {
  return null;
}
