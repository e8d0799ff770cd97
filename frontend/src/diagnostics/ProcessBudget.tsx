/** The process budget of Settings › Runtime › Pool. */
export function ProcessBudget() {
  return null;
}
