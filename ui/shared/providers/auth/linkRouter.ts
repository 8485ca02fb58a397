// Where a handled link may send the window. A link can come at any moment, mid-meeting
// included; leaving the recording page would end the meeting without Finish, and leaving the
// processing page would drop its run. So while either runs, the window stays where it is: what
// the link completed (a sign-in, the calendar tokens) and its toast need no other page.
import { LogLevel } from "@/shared/appshell/host";
import { isRecordingOrProcessing } from "@/shared/hooks/useRecordingState";
import type { CalendarRouter } from "@/shared/services/calendarService";
import { authLog } from "./authLog";

export function linkRouter(router: CalendarRouter): CalendarRouter {
  return {
    push(href) {
      void isRecordingOrProcessing().then((busy) => {
        if (!busy) return router.push(href);
        authLog(LogLevel.INFO, `A recording or processing runs: staying here rather than opening ${href}`);
      });
    },
  };
}
