// Local calendar dates as the dashboard reads and writes them ("YYYY-MM-DD") and the US English
// forms it shows. Arithmetic happens at local noon, so a daylight saving change never moves a day.

const LOCALE = "en-US";

const longDate = new Intl.DateTimeFormat(LOCALE, {
  month: "long",
  day: "numeric",
  year: "numeric",
});
const fullDate = new Intl.DateTimeFormat(LOCALE, {
  weekday: "long",
  month: "long",
  day: "numeric",
  year: "numeric",
});
const shortWeekday = new Intl.DateTimeFormat(LOCALE, { weekday: "short" });
const longWeekday = new Intl.DateTimeFormat(LOCALE, { weekday: "long" });
const shortMonthDay = new Intl.DateTimeFormat(LOCALE, { month: "short", day: "numeric" });
const clockTime = new Intl.DateTimeFormat(LOCALE, { hour: "numeric", minute: "2-digit" });
const utcLongDate = new Intl.DateTimeFormat(LOCALE, {
  month: "long",
  day: "numeric",
  year: "numeric",
  timeZone: "UTC",
});

const LOCAL_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const pad = (value: number) => String(value).padStart(2, "0");

export function parseLocalDate(text: string): Date {
  const match = LOCAL_DATE.exec(text);
  if (match) {
    const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
    const date = new Date(year, month - 1, day, 12);
    if (date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day) {
      return date;
    }
  }
  throw new Error(`Invalid local date: ${text}`);
}

export const localDateText = (date: Date) =>
  `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;

export function addDays(localDate: string, days: number): string {
  const date = parseLocalDate(localDate);
  date.setDate(date.getDate() + days);
  return localDateText(date);
}

// The Monday of the week that holds the given moment.
export function weekStartOf(moment: number): string {
  const date = new Date(moment);
  return addDays(localDateText(date), -((date.getDay() + 6) % 7));
}

export const sameLocalDay = (a: Date, b: Date) => localDateText(a) === localDateText(b);

export const formatLongDate = (localDate: string) => longDate.format(parseLocalDate(localDate));
export const formatFullDate = (localDate: string) => fullDate.format(parseLocalDate(localDate));
export const formatShortWeekday = (localDate: string) =>
  shortWeekday.format(parseLocalDate(localDate));
export const formatShortMonthDay = (localDate: string) =>
  shortMonthDay.format(parseLocalDate(localDate));
export const formatWeekday = (date: Date) => longWeekday.format(date);

// Recent ICU versions put a narrow no-break space before AM and PM; the page shows a plain blank.
export const formatClockTime = (date: Date) => clockTime.format(date).replace(/\s/g, " ");

// A release date is shown from its leading calendar date, read as midnight UTC.
export function formatReleaseDate(text: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!match) return text;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  const valid =
    date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
  return valid ? utcLongDate.format(date) : text;
}
