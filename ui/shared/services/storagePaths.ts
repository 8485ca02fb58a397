// Where the app keeps files in Storage.

/** Storage path of a tesmor's audio. */
export function tesmorAudioPath(uid: string, tesmorId: string): string {
  return `${uid}/savedTesmors/${tesmorId}.m4a`;
}
