// Local calendar dates as the dashboard reads and writes them ("YYYY-MM-DD") and the US English
// forms it shows. Arithmetic happens at local noon, so a daylight saving change never moves a day.

const LOCALE = "en-US";

// Each form is made on its first use: making one loads the locale's data, which would otherwise
// hold up the dashboard's first frame though no date is shown until the records have arrived.
function dateForm(options: Intl.DateTimeFormatOptions): (date: Date) => string {
  let form: Intl.DateTimeFormat | undefined;
  return (date) => (form ??= new Intl.DateTimeFormat(LOCALE, options)).format(date);
}

const longDate = dateForm({ month: "long", day: "numeric", year: "numeric" });
const fullDate = dateForm({ weekday: "long", month: "long", day: "numeric", year: "numeric" });
const shortWeekday = dateForm({ weekday: "short" });
const longWeekday = dateForm({ weekday: "long" });
const shortMonthDay = dateForm({ month: "short", day: "numeric" });
const clockTime = dateForm({ hour: "numeric", minute: "2-digit" });
const utcLongDate = dateForm({ month: "long", day: "numeric", year: "numeric", timeZone: "UTC" });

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

export const formatLongDate = (localDate: string) => longDate(parseLocalDate(localDate));
export const formatFullDate = (localDate: string) => fullDate(parseLocalDate(localDate));
export const formatShortWeekday = (localDate: string) => shortWeekday(parseLocalDate(localDate));
export const formatShortMonthDay = (localDate: string) => shortMonthDay(parseLocalDate(localDate));
export const formatWeekday = (date: Date) => longWeekday(date);

// Recent ICU versions put a narrow no-break space before AM and PM; the page shows a plain blank.
export const formatClockTime = (date: Date) => clockTime(date).replace(/\s/g, " ");

// A release date is shown from its leading calendar date, read as midnight UTC.
export function formatReleaseDate(text: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!match) return text;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  const valid =
    date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
  return valid ? utcLongDate(date) : text;
}
