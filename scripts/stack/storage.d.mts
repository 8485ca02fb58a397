// Types of storage.mjs for the front-end's TypeScript tests.
export interface StoredObject {
  bytes: Buffer;
  contentType: string;
  downloadToken: string;
  updated: string;
}

export interface StorageRequest {
  method: string;
  /** Object path, decoded ("<uid>/savedTesmors/<id>.m4a"). */
  path: string;
  /** Status answered. */
  status: number;
}

export interface StorageStandIn {
  host: string;
  port: number;
  objects: Map<string, StoredObject>;
  requests: StorageRequest[];
  /** Answers every request for this object path with the status instead. */
  failPath(path: string, status: number): void;
  close(): Promise<void>;
}

/** `rules`: the rules file to enforce (ui/storage.rules by default). */
export function startStorageStandIn(options: { bucket: string; port?: number; rules?: string }): Promise<StorageStandIn>;
