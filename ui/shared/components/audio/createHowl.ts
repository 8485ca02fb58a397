import { Howl, Howler } from "howler";

// Every player here streams through an audio element. Left on, howler would also open a Web
// Audio context: an output stream rendering silence for the life of the page, and a mobile
// "unlock" buffer replayed on every click and key press, as its end is never reported here.
Howler.usingWebAudio = false;
Howler.autoUnlock = false;

/** A new player for one URL, on HTML5 audio so that long files stream. */
export function createHowl(url: string): Howl {
  return new Howl({
    src: [url],
    html5: true,
    format: ["wav", "m4a"],
    preload: true,
    volume: 1,
  });
}
