/** Settings › Extensions › Plugins. */
export function PluginsSection() {
  return null;
}
