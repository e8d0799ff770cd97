/**
 * The `size` of a one-line field that shows `hint` whole: a hint is longer in some languages than
 * in others, and a field of a fixed width would cut it. Never fewer than `least` characters.
 */
export function hintSize(hint: string, least = 20): number {
  return Math.max(least, [...hint].length + 2);
}
