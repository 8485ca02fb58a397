// Which failures of a step that needs the network mean the network is away, so the step waits
// and is tried again once it is back, rather than stopping with an error. One table for every
// stage (token refresh, FFmpeg download, upload, task start, task status):
//
// | failure                                                  | network away |
// |----------------------------------------------------------|--------------|
// | ServerUnreachableError: no answer, or 503 while it starts | yes          |
// | TypeError: a fetch that got no answer at all              | yes          |
// | auth/network-request-failed: the ID token's refresh       | yes          |
// | storage/retry-limit-exceeded: Storage gave up retrying    | yes          |
// | the host's "Failed to download FFmpeg"                    | yes          |
// | any refusal (auth/user-token-expired, storage/…, 4xx, …)  | no           |
//
// The FFmpeg download fails with the same sentence for a failed request and for an archive
// whose digest differs; a network that hands out another page (a captive portal) gives the
// latter, so both are waited out.
import { errorMessage } from "@/shared/lib/errors";
import { AUTH_NETWORK_FAILED, authErrorCode } from "./authHelpers";
import { ServerUnreachableError } from "./ServerApi";

const NETWORK_CODES = new Set([AUTH_NETWORK_FAILED, "storage/retry-limit-exceeded"]);

/** The host's sentence for an FFmpeg it could not fetch (inside "Failed to convert WAV to M4A: …"). */
export const FFMPEG_DOWNLOAD_FAILED = "Failed to download FFmpeg";

/** The network is away (or the server not yet up): the same request may pass once it is back. */
export function isNetworkAway(failure: unknown): boolean {
  if (failure instanceof ServerUnreachableError || failure instanceof TypeError) return true;
  const code = authErrorCode(failure);
  if (code) return NETWORK_CODES.has(code);
  return errorMessage(failure).endsWith(FFMPEG_DOWNLOAD_FAILED);
}
