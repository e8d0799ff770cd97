/** The process budget shown in Settings › Runtime › Pool. */
export function ProcessBudget() {
  return null;
}
