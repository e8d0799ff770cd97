/** Settings › Extensions › Set-up. */
export function SetupSection() {
  return null;
}
