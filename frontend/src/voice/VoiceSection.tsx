/** Settings › General › Voice. */
export function VoiceSection() {
  return null;
}
