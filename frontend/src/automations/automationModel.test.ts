import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
import { nextRunAfter, parseTimeOfDay, runErrorText } from './automationModel';

// The runner's zone is whatever the test process has; slots are compared as local wall times.
const local = (d: Date | null) =>
  d && `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()} ${d.getHours()}:${d.getMinutes()} ${d.getDay()}`;

describe('parseTimeOfDay', () => {
  it.each([
    [' 9:5 ', { hour: 9, minute: 5 }],
    ['+9:+5', { hour: 9, minute: 5 }],
    ['09:00:30', { hour: 9, minute: 0 }],
    ['24:00', null],
    ['09:60', null],
    ['9', null],
    ['09-00', null],
    ['-9:00', null],
    ['', null],
  ])('%j', (text, expected) => {
    expect(parseTimeOfDay(text)).toEqual(expected);
  });
});

describe('nextRunAfter', () => {
  // Monday 2 March 2026, 08:30 local.
  const monday = new Date(2026, 2, 2, 8, 30);
  it.each([
    ['daily later today', 'daily', '09:00', [], '2026-3-2 9:0 1'],
    ['daily past today', 'daily', '08:00', [], '2026-3-3 8:0 2'],
    ['weekly on weekends', 'weekly', '09:00', [0, 6], '2026-3-7 9:0 6'],
    ['weekly without days', 'weekly', '09:00', [], '2026-3-2 9:0 1'],
    ['weekly on day 7', 'weekly', '09:00', [7], null],
    ['WEEKDAYS', 'WEEKDAYS', '08:00', [], '2026-3-3 8:0 2'],
    ['Once', 'Once', '09:00', [], '2026-3-2 9:0 1'],
    ['bad time', 'daily', '9', [], null],
  ])('%s', (_name, frequency, time, weekdays, expected) => {
    expect(local(nextRunAfter({ frequency, time, weekdays }, monday))).toBe(expected);
  });

  it('skips Friday night to Monday for weekdays', () => {
    const friday = new Date(2026, 2, 6, 20, 0);
    expect(local(nextRunAfter({ frequency: 'weekdays', time: '09:00', weekdays: [] }, friday))).toBe('2026-3-9 9:0 1');
  });
});

describe('nextRunAfter across clock changes', () => {
  const saved = process.env.TZ;
  it.each([
    ['Europe/Berlin', new Date(Date.UTC(2026, 2, 28, 12)), '02:30'],
    ['Europe/Berlin', new Date(Date.UTC(2026, 9, 24, 12)), '02:30'],
    ['America/New_York', new Date(Date.UTC(2026, 2, 7, 12)), '02:30'],
    ['America/New_York', new Date(Date.UTC(2026, 9, 31, 12)), '01:30'],
  ])('%s %s %s gives no slot', (zone, after, time) => {
    process.env.TZ = zone;
    try {
      expect(nextRunAfter({ frequency: 'daily', time, weekdays: [] }, after)).toBeNull();
      expect(nextRunAfter({ frequency: 'daily', time: '09:00', weekdays: [] }, after)).not.toBeNull();
    } finally {
      process.env.TZ = saved;
    }
  });
});

describe('runErrorText', () => {
  it.each([
    ['project not trusted: locked', 'The project “locked” is not trusted, so nothing runs in it: trust it in the sidebar and the automation runs at its next try.'],
    [' project path missing: notes: 2026 \n', 'The folder of the project “notes: 2026” is gone: bring it back, or edit the automation to run in another project.'],
    // the agent's own answer, and a project refusal quoted inside one, stay as the host gave them
    ['agent exited with code 1', 'agent exited with code 1'],
    ['turn failed: project not trusted: locked', 'turn failed: project not trusted: locked'],
  ])('%j', (error, text) => {
    expect(runErrorText(english, error)).toBe(text);
  });
});
