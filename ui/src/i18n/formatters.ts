// Formatters of the interface texts: "timeleft", "duration", "filesize" and a safe "datetime".

const two = (n: number) => String(n).padStart(2, "0");

export function formatTimeLeft(value: unknown, keepZeros = false): string {
  const n = Number(value);
  const s = Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  const parts = hours === 0 && !keepZeros ? [minutes, seconds] : [hours, minutes, seconds];
  return parts.map(two).join(":");
}

const UNIT_MS: Record<string, number> = {
  millisecond: 1,
  second: 1000,
  minute: 60_000,
  hour: 3_600_000,
  day: 86_400_000,
  month: 30 * 86_400_000,
  year: 365 * 86_400_000,
};

export function splitDuration(ms: number) {
  let rest = Math.max(0, ms);
  const take = (unit: number) => {
    const q = Math.floor(rest / unit);
    rest -= q * unit;
    return q;
  };
  const years = take(UNIT_MS.year);
  const months = take(UNIT_MS.month);
  const days = take(UNIT_MS.day);
  const hours = take(UNIT_MS.hour);
  const minutes = take(UNIT_MS.minute);
  const seconds = take(UNIT_MS.second);
  const milliseconds = Math.round(rest);
  return { years, months, days, hours, minutes, seconds, milliseconds };
}

interface DurationFormatLike {
  format(d: Record<string, number>): string;
}
type DurationFormatCtor = new (locale: string, options: { style: string }) => DurationFormatLike;

export function formatDuration(value: unknown, lng: string, unit?: string): string {
  const u = unit ?? "millisecond";
  const factor = UNIT_MS[u];
  if (factor === undefined) throw new Error(`Invalid unit: ${u}`);
  const n = Number(value);
  const parts = splitDuration(Number.isFinite(n) ? n * factor : 0);
  const Ctor = (Intl as unknown as { DurationFormat?: DurationFormatCtor }).DurationFormat;
  if (!Ctor) throw new Error("Intl.DurationFormat is not available");
  return new Ctor(lng, { style: "short" }).format(parts);
}

const SIZE_UNITS = ["B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"];

export function formatFileSize(value: unknown, lng: string): string {
  const n = Number(value);
  const bytes = Number.isFinite(n) ? n : 0;
  let exp = 0;
  if (bytes >= 1) {
    exp = Math.min(SIZE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
    // Guard against log rounding at exact powers of 1024.
    if (exp + 1 < SIZE_UNITS.length && bytes >= 1024 ** (exp + 1)) exp += 1;
    if (exp > 0 && bytes < 1024 ** exp) exp -= 1;
  }
  const scaled = bytes / 1024 ** exp;
  const wholeDigits = String(Math.floor(Math.abs(scaled))).length;
  const rounded = Number(scaled.toPrecision(Math.max(3, wholeDigits)));
  const language = (lng || "en").split("-")[0];
  return `${new Intl.NumberFormat(language).format(rounded)} ${SIZE_UNITS[exp]}`;
}

const DATE_OPTION_KEYS = [
  "weekday",
  "era",
  "year",
  "month",
  "day",
  "hour",
  "minute",
  "second",
  "fractionalSecondDigits",
  "timeZoneName",
  "timeZone",
  "dateStyle",
  "timeStyle",
] as const;

// A 24-hour clock that never prints "24:05" (hour12: false alone picks h24 in some locales),
// and an unreadable date gives an empty text instead of throwing inside a view.
export function formatDateTime(value: unknown, lng: string, options: Record<string, unknown> = {}): string {
  const date = value instanceof Date ? value : new Date(value as string | number);
  if (Number.isNaN(date.getTime())) return "";
  const opts: Intl.DateTimeFormatOptions = {};
  for (const k of DATE_OPTION_KEYS) {
    if (options[k] !== undefined) (opts as Record<string, unknown>)[k] = options[k];
  }
  if (options.hour12 === false || options.hourCycle === "h23" || options.hourCycle === "h24") {
    opts.hourCycle = "h23";
  } else if (options.hour12 === true) {
    opts.hour12 = true;
  }
  try {
    return new Intl.DateTimeFormat(lng, opts).format(date);
  } catch {
    return "";
  }
}
