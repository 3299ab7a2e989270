// Timestamps as the owner reads them: the webview's own locale and time zone.

function parse(ts: string | null | undefined): Date | null {
  if (!ts) return null;
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** Day of the month, short month name, hours and minutes: "5 Mar, 14:07". */
export function shortDate(ts: string | null | undefined, locale?: string): string {
  const d = parse(ts);
  if (!d) return '';
  return d.toLocaleString(locale, {
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
  });
}

/** As `shortDate`, led by the weekday's short name: "Thu 5 Mar, 14:07". */
export function longDate(ts: string | null | undefined, locale?: string): string {
  const d = parse(ts);
  if (!d) return '';
  return d.toLocaleString(locale, {
    weekday: 'short',
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
  });
}
