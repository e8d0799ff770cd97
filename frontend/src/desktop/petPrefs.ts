/** The pet's preferences as the host stores them, and the names it accepts. */
export type { PetPrefs } from '../host/contract';
import type { PetPrefs } from '../host/contract';

export const DEFAULT_PET_PREFS: PetPrefs = {
  enabled: false,
  visible: false,
  shape: 'hex',
  color: 'green',
  eyeColor: 'auto',
  expression: 'neutre',
  sizePx: 128,
  bubblesEnabled: true,
  progressBarEnabled: false,
  bubbleDismissSec: 15,
  bubbleShape: 'round',
  bubbleStyle: 'ink',
};

export const PET_SHAPES = [
  'egg', 'hex', 'gem', 'blob', 'bean', 'dome', 'arch', 'leaf', 'wedge',
  'cloud', 'pebble', 'tablet', 'shield', 'capsule', 'crystal', 'squircle', 'cylinder', 'teardrop',
] as const;
export const PET_COLORS = ['red', 'cyan', 'blue', 'gray', 'black', 'white', 'brown', 'green', 'orange', 'yellow', 'violet', 'magenta'] as const;
export const PET_EXPRESSIONS = [
  'fier', 'blase', 'neutre', 'excite', 'hilare', 'colere', 'triste', 'confus',
  'timide', 'surpris', 'heureux', 'effraye', 'mefiant', 'curieux', 'attentif', 'somnolent',
] as const;
export const PET_SIZES = [96, 128, 160] as const;
export const BUBBLE_SHAPES = ['round', 'cloud', 'slash', 'ticket', 'pill', 'card'] as const;
export const BUBBLE_STYLES = ['ink', 'glass', 'solid', 'paper', 'accent', 'outline'] as const;

/** The colour a colour name is drawn in. */
export const PET_RGB: Record<string, string> = {
  red: '#e5484d',
  cyan: '#05a2c2',
  blue: '#3e63dd',
  gray: '#8b8d98',
  black: '#1c2024',
  white: '#f0f0f3',
  brown: '#a07553',
  green: '#30a46c',
  orange: '#f76b15',
  yellow: '#ffc53d',
  violet: '#6e56cf',
  magenta: '#d6409f',
};

/** A record from the host, with the defaults for anything missing. */
export function petPrefsFrom(value: unknown): PetPrefs {
  const v = value && typeof value === 'object' ? (value as Partial<PetPrefs>) : {};
  return { ...DEFAULT_PET_PREFS, ...v };
}
