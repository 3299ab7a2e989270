import { useState } from 'preact/hooks';
import { editorSchedule, editorStart, type EditorValues } from './editor';
import { scheduleKindLabels } from './labels';
import type { Schedule, ScheduleKind } from '../types';

/** The timetable editor; it starts from the job's timetable each time it opens. */
export function ScheduleEditor({ schedule, onSave }: { schedule: Schedule | null; onSave: (s: Schedule) => void }) {
  const [v, setV] = useState<EditorValues>(() => editorStart(schedule));
  const set = (part: Partial<EditorValues>) => setV({ ...v, ...part });
  const text = (e: Event) => (e.currentTarget as HTMLInputElement).value;

  return (
    <div class="setup row">
      <select aria-label="How often" value={v.kind} onChange={(e) => set({ kind: text(e) as ScheduleKind })}>
        {(Object.keys(scheduleKindLabels) as ScheduleKind[]).map((k) => (
          <option value={k}>{scheduleKindLabels[k]}</option>
        ))}
      </select>
      {v.kind === 'every_hours' ? (
        <>
          every
          <input
            type="number"
            min={1}
            max={24}
            class="hours"
            aria-label="Hours"
            value={v.hours}
            onInput={(e) => set({ hours: text(e) })}
          />
          hours from <input type="time" aria-label="From" value={v.from} onInput={(e) => set({ from: text(e) })} />
          to <input type="time" aria-label="To" value={v.to} onInput={(e) => set({ to: text(e) })} />
        </>
      ) : (
        <>
          at <input type="time" aria-label="At" value={v.at} onInput={(e) => set({ at: text(e) })} />
        </>
      )}
      <button onClick={() => onSave(editorSchedule(v))}>Save</button>
    </div>
  );
}
