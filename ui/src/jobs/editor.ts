import type { Schedule, ScheduleKind } from '../types';

/** What the schedule editor holds while it is open. */
export interface EditorValues {
  kind: ScheduleKind;
  hours: string; // as the number field holds it; "" once emptied
  from: string;
  to: string;
  at: string;
}

/**
 * The editor's start values from a job's timetable: the fields of its own
 * kind, and for the other kinds every 2 hours from 08:00 to 18:00, or 08:00.
 * A timetable the back end could not read starts like a fresh one.
 */
export function editorStart(schedule: Schedule | null): EditorValues {
  if (schedule?.type === 'every_hours') {
    return { kind: 'every_hours', hours: String(schedule.n), from: schedule.from, to: schedule.to, at: '08:00' };
  }
  if (schedule) {
    return { kind: schedule.type, hours: '2', from: '08:00', to: '18:00', at: schedule.at };
  }
  return { kind: 'every_hours', hours: '2', from: '08:00', to: '18:00', at: '08:00' };
}

/**
 * The timetable that "Save" sends. The number field goes over as a number,
 * an emptied one as 0, so that the back end's own range check answers it.
 */
export function editorSchedule(v: EditorValues): Schedule {
  if (v.kind === 'every_hours') {
    const n = Number(v.hours);
    return { type: 'every_hours', n: Number.isFinite(n) ? n : 0, from: v.from, to: v.to };
  }
  return { type: v.kind, at: v.at };
}
