/** The composer's microphone: dictation into the draft. */
export function ComposerMic(props: { onText(text: string): void }) {
  void props;
  return null;
}
