// The schedule's controls (weekday tiles, start and end time, interval), shared by the settings
// view, which saves every change, and onboarding, which only keeps it in its working copy.

import { useState } from "preact/hooks";
import type { Settings } from "../../shared/records";

export type DayControl = `day-${1 | 2 | 3 | 4 | 5 | 6 | 7}`;
export type ScheduleControl = DayControl | "startMinutes" | "endMinutes" | "intervalMinutes";

const WEEKDAYS = [
  { day: 1, name: "Monday", letter: "M" },
  { day: 2, name: "Tuesday", letter: "T" },
  { day: 3, name: "Wednesday", letter: "W" },
  { day: 4, name: "Thursday", letter: "T" },
  { day: 5, name: "Friday", letter: "F" },
  { day: 6, name: "Saturday", letter: "S" },
  { day: 7, name: "Sunday", letter: "S" },
] as const;

const MINUTES_PER_DAY = 1440;
const TIME_TEXT = /^([01]\d|2[0-3]):([0-5]\d)$/;
const INTERVALS = ["45", "60"];

export const minutesText = (minutes: number) =>
  Number.isInteger(minutes) && minutes >= 0 && minutes < MINUTES_PER_DAY
    ? `${String(Math.floor(minutes / 60)).padStart(2, "0")}:${String(minutes % 60).padStart(2, "0")}`
    : "";

export function parseMinutes(text: string): number | null {
  const match = TIME_TEXT.exec(text);
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
}

export function withDay(settings: Settings, day: number, active: boolean): Settings {
  const others = settings.activeDays.filter((entry) => entry !== day);
  const activeDays = active ? [...others, day] : others;
  return { ...settings, activeDays: [...new Set(activeDays)].sort((a, b) => a - b) };
}

interface ScheduleFieldsProps {
  settings: Settings;
  idPrefix: string;
  isDisabled?: (control: ScheduleControl) => boolean;
  onChange: (control: ScheduleControl, settings: Settings) => void;
}

interface TimeFieldProps {
  label: string;
  minutes: number;
  disabled: boolean;
  onCommit: (minutes: number) => void;
}

// The text being typed is the field's own until the user leaves the field or presses Enter, so
// that a drawing caused by anything else (a pushed snapshot, a reminder, another control's save)
// does not put the stored time back under the user's keys.
function TimeField({ label, minutes, disabled, onCommit }: TimeFieldProps) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <label class="field-label">
      {label}
      <input
        type="text"
        class="time-field"
        autocomplete="off"
        spellcheck={false}
        maxLength={5}
        placeholder="HH:MM"
        value={typed ?? minutesText(minutes)}
        disabled={disabled}
        onInput={(event) => setTyped(event.currentTarget.value)}
        onChange={(event) => {
          const field = event.currentTarget;
          const committed = parseMinutes(field.value);
          setTyped(null);
          // Text that is not a whole time changes nothing; the field shows the time in force.
          if (committed === null) field.value = minutesText(minutes);
          else if (committed !== minutes) onCommit(committed);
        }}
        onBlur={() => setTyped(null)}
      />
    </label>
  );
}

export function ScheduleFields({ settings, idPrefix, isDisabled, onChange }: ScheduleFieldsProps) {
  const disabled = (control: ScheduleControl) => isDisabled?.(control) ?? false;
  const timeField = (control: "startMinutes" | "endMinutes", label: string) => (
    <TimeField
      label={label}
      minutes={settings[control]}
      disabled={disabled(control)}
      onCommit={(minutes) => onChange(control, { ...settings, [control]: minutes })}
    />
  );
  return (
    <>
      <fieldset class="settings-fieldset">
        <legend class="field-label">Active days</legend>
        <div class="weekday-grid">
          {WEEKDAYS.map(({ day, name, letter }) => {
            const control: DayControl = `day-${day}`;
            return (
              <label class="weekday-option" key={day}>
                <input
                  type="checkbox"
                  aria-label={name}
                  checked={settings.activeDays.includes(day)}
                  disabled={disabled(control)}
                  onChange={(event) =>
                    onChange(control, withDay(settings, day, event.currentTarget.checked))
                  }
                />
                <span aria-hidden="true">{letter}</span>
              </label>
            );
          })}
        </div>
      </fieldset>
      <div class="settings-grid settings-grid--times">
        {timeField("startMinutes", "Start time")}
        {timeField("endMinutes", "End time")}
      </div>
      <label class="field-label" for={`${idPrefix}-interval`}>
        Reminder interval
      </label>
      <select
        id={`${idPrefix}-interval`}
        value={String(settings.intervalMinutes)}
        disabled={disabled("intervalMinutes")}
        onChange={(event) => {
          const value = event.currentTarget.value;
          if (INTERVALS.includes(value)) {
            onChange("intervalMinutes", { ...settings, intervalMinutes: Number(value) });
          }
        }}
      >
        <option value="45">Every 45 minutes</option>
        <option value="60">Every 60 minutes</option>
      </select>
    </>
  );
}
