/** Automation records as the host stores them, and the schedule rule the page needs. */
import type { Automation } from '../host/contract';
import type { Translate } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';


/**
 * Why a run failed, in words with what to do: the host's refusals of the project the automation
 * runs in; any other reason (an agent's own answer) as the host gave it.
 */
export function runErrorText(t: Translate, error: string): string {
  const project = /^project (not trusted|path missing): (.+)$/s.exec(error.trim());
  if (!project) return error;
  const name = project[2] ?? '';
  return t(project[1] === 'not trusted' ? 'automations.error.untrusted' : 'automations.error.folderMissing', { name });
}

/** The editable fields sent to `automation_create` and `automation_update`. */
export type AutomationInput = Pick<
  Automation,
  'title' | 'prompt' | 'projectId' | 'modelId' | 'effort' | 'frequency' | 'time' | 'weekdays' | 'nextRunAt'
> & { enabled?: boolean | null; notify?: string | null };

export const FREQUENCIES = ['daily', 'weekdays', 'weekly', 'once'] as const;

/** The days of the week as the host counts them, Sunday first. */
export const DAYS = [0, 1, 2, 3, 4, 5, 6];

/** The schedule in words: "daily at 09:00", the weekly days by name. */
export function scheduleText(t: Translate, a: Pick<Automation, 'frequency' | 'time' | 'weekdays'>): string {
  const frequency = a.frequency.toLowerCase();
  if (frequency === 'weekly') {
    if (a.weekdays.length === 0) return t('automations.schedule.weeklyAll', { time: a.time });
    const days = DAYS.filter((d) => a.weekdays.includes(d)).map((d) => t(`automations.day.${d}` as MessageKey));
    return t('automations.schedule.weekly', { days: days.join(', '), time: a.time });
  }
  if (frequency === 'weekdays' || frequency === 'once') return t(`automations.schedule.${frequency}` as MessageKey, { time: a.time });
  return t('automations.schedule.daily', { time: a.time });
}

/** "HH:MM" (pieces may carry one leading "+", later pieces ignored), or null. */
export function parseTimeOfDay(text: string): { hour: number; minute: number } | null {
  const pieces = text.trim().split(':');
  if (pieces.length < 2) return null;
  const num = (piece: string): number | null => {
    const digits = piece.startsWith('+') ? piece.slice(1) : piece;
    if (!/^[0-9]+$/.test(digits)) return null;
    const value = Number(digits);
    return value <= 0xffffffff ? value : null;
  };
  const hour = num(pieces[0] ?? '');
  const minute = num(pieces[1] ?? '');
  if (hour === null || minute === null || hour > 23 || minute > 59) return null;
  return { hour, minute };
}

/** The local wall time exists exactly once on that day (no clock change skips or repeats it). */
function uniqueLocal(year: number, month: number, day: number, hour: number, minute: number): Date | null {
  const at = new Date(year, month, day, hour, minute, 0, 0);
  if (at.getFullYear() !== year || at.getMonth() !== month || at.getDate() !== day) return null;
  if (at.getHours() !== hour || at.getMinutes() !== minute) return null; // skipped
  // Repeated: the same wall time an hour earlier or later also reads as this wall time.
  for (const shift of [-3600_000, 3600_000]) {
    const other = new Date(at.getTime() + shift);
    if (other.getDate() === day && other.getHours() === hour && other.getMinutes() === minute) return null;
  }
  return at;
}

/**
 * The first slot strictly after `after` within 14 days from its local date, by the host's rule:
 * null when the time does not parse, no day qualifies, or a day examined before the slot meets a
 * clock change at that time.
 */
export function nextRunAfter(a: Pick<Automation, 'frequency' | 'time' | 'weekdays'>, after: Date): Date | null {
  const time = parseTimeOfDay(a.time);
  if (!time) return null;
  const frequency = a.frequency.toLowerCase();
  for (let i = 0; i < 14; i += 1) {
    const day = new Date(after.getFullYear(), after.getMonth(), after.getDate() + i, 12);
    const slot = uniqueLocal(day.getFullYear(), day.getMonth(), day.getDate(), time.hour, time.minute);
    if (!slot) return null;
    if (slot.getTime() <= after.getTime()) continue;
    const weekday = slot.getDay();
    if (frequency === 'weekly' && a.weekdays.length > 0 && !a.weekdays.includes(weekday)) continue;
    if (frequency === 'weekdays' && (weekday === 0 || weekday === 6)) continue;
    return slot;
  }
  return null;
}

/** Local "HH:MM" of a date, for the time field. */
export function hhmm(date: Date): string {
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}
