/**
 * A date formatter built on its first use. Building an Intl.DateTimeFormat loads the locale's
 * calendar and pattern data; made when a module loads, it cost every start of the page that
 * memory and time for screens that may never open.
 */
export function lazyDateFormat(options: Intl.DateTimeFormatOptions): (value: number | Date) => string {
  let format: Intl.DateTimeFormat | null = null;
  return (value) => (format ??= new Intl.DateTimeFormat(undefined, options)).format(value);
}
