/** Settings › Extensions › Hooks. */
export function HooksSection() {
  return null;
}
