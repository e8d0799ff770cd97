/** The font family picker of Settings › Appearance › Interface. */
export function InterfaceFonts() {
  return null;
}
