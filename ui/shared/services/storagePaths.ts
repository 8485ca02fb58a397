// Where the app keeps files in Storage.

/** Storage folder of a user's tesmor audio. */
export function tesmorAudioFolder(uid: string): string {
  return `${uid}/savedTesmors`;
}

/** Storage path of a tesmor's audio. */
export function tesmorAudioPath(uid: string, tesmorId: string): string {
  return `${tesmorAudioFolder(uid)}/${tesmorId}.m4a`;
}
