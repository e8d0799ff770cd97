/** Settings › Extensions › Skills. */
export function SkillsSection() {
  return null;
}
