/** Settings › Pet: the desktop pet's look (`look`) and its bubbles (`bubbles`). */
export function PetSection({ tab }: { tab: 'look' | 'bubbles' }) {
  void tab;
  return null;
}
