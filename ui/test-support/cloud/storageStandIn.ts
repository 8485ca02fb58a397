// Loopback stand-in for the Firebase Storage REST calls the web SDK makes: the local
// stack's, in the test's own process so a test can look at and break what it holds.
import { join } from "node:path";
import { startStorageStandIn as startShared } from "../../../scripts/stack/storage.mjs";
import type { StorageRequest, StorageStandIn, StoredObject } from "../../../scripts/stack/storage.mjs";

export type { StorageRequest, StorageStandIn, StoredObject };

export function startStorageStandIn(bucket: string): Promise<StorageStandIn> {
  // The project's rules; the tests run in ui/.
  return startShared({ bucket, rules: join(process.cwd(), "storage.rules") });
}
