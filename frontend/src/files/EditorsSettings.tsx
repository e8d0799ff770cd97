/** The editors and default open target of Settings › General › App. */
export function EditorsSettings() {
  return null;
}
