import { isDesktop, log, LogLevel } from "@/shared/appshell/host";

/** Sign-in diagnostics, through the logging plug-in so that they reach the log file. */
export function authLog(level: LogLevel, message: string): void {
  const line = `[AUTH] ${message}`;
  const toConsole = () =>
    (level >= LogLevel.ERROR ? console.error : level === LogLevel.WARN ? console.warn : console.log)(line);
  if (!isDesktop()) return toConsole();
  log(level, line).catch(toConsole);
}
