/** Settings › Appearance › Theme. */
export function ThemeSection() {
  return null;
}
