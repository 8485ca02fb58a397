// Runs before each cloud test file: points the Firebase client at the
// emulators. Storage goes to a closed port unless a test starts its stand-in.
import { Blob as NodeBlob } from "node:buffer";
import { setLogLevel } from "firebase/firestore";
import { inject } from "vitest";
import { EMULATOR_PROJECT_ID } from "./emulators";

process.env.NEXT_PUBLIC_FIREBASE_API_KEY = "demo-api-key";
process.env.NEXT_PUBLIC_FIREBASE_AUTH_DOMAIN = `${EMULATOR_PROJECT_ID}.firebaseapp.invalid`;
process.env.NEXT_PUBLIC_FIREBASE_PROJECT_ID = EMULATOR_PROJECT_ID;
process.env.NEXT_PUBLIC_FIREBASE_STORAGE_BUCKET = `${EMULATOR_PROJECT_ID}.appspot.invalid`;
process.env.NEXT_PUBLIC_FIREBASE_MESSAGING_SENDER_ID = "000000000000";
process.env.NEXT_PUBLIC_FIREBASE_APP_ID = "1:000000000000:web:0000000000000000";
process.env.NEXT_PUBLIC_FIRESTORE_EMULATOR_HOST = inject("firestoreEmulatorHost");
process.env.NEXT_PUBLIC_FIREBASE_AUTH_EMULATOR_HOST = inject("authEmulatorHost");
process.env.NEXT_PUBLIC_FIREBASE_STORAGE_EMULATOR_HOST = "127.0.0.1:9";

// The Storage SDK builds upload bodies as Blobs and hands them to fetch; Node's
// fetch cannot read jsdom's Blob, so give the page Node's own.
globalThis.Blob = NodeBlob as unknown as typeof Blob;

// Negative tests make the Firestore SDK warn about every refused request.
setLogLevel("error");
