// Draws the app's PNG icons into public/icons (run: node scripts/draw-icons.mjs).
// Plain shapes, 4x4 supersampled, written with zlib only.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SS = 4;

function hex(color) {
  const v = parseInt(color.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

function canvas(size) {
  return { size, rgba: new Float64Array(size * size * 4) };
}

// Paints every pixel whose sub-samples fall inside `inside(x, y)`.
function fill(c, color, inside) {
  const [r, g, b] = hex(color);
  for (let py = 0; py < c.size; py++) {
    for (let px = 0; px < c.size; px++) {
      let hits = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          if (inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)) hits++;
        }
      }
      if (!hits) continue;
      const a = hits / (SS * SS);
      const i = (py * c.size + px) * 4;
      const da = c.rgba[i + 3];
      const oa = a + da * (1 - a);
      for (const [k, v] of [
        [0, r],
        [1, g],
        [2, b],
      ]) {
        c.rgba[i + k] = (v * a + c.rgba[i + k] * da * (1 - a)) / oa;
      }
      c.rgba[i + 3] = oa;
    }
  }
}

const circle = (cx, cy, rad) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad;

const roundRect = (x0, y0, x1, y1, rad) => (x, y) => {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const nx = Math.max(x0 + rad - x, 0, x - (x1 - rad));
  const ny = Math.max(y0 + rad - y, 0, y - (y1 - rad));
  return nx * nx + ny * ny <= rad * rad;
};

const rect = (x0, y0, x1, y1) => roundRect(x0, y0, x1, y1, 0);

// Convex polygon, points in either winding order.
const polygon = (pts) => (x, y) => {
  let sign = 0;
  for (let i = 0; i < pts.length; i++) {
    const [ax, ay] = pts[i];
    const [bx, by] = pts[(i + 1) % pts.length];
    const cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
    if (cross === 0) continue;
    const s = Math.sign(cross);
    if (sign && s !== sign) return false;
    sign = s;
  }
  return true;
};

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "ascii");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function png(c) {
  const { size, rgba } = c;
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size * 4; x++) {
      const v = rgba[y * size * 4 + x];
      raw[y * (size * 4 + 1) + 1 + x] = Math.round(x % 4 === 3 ? v * 255 : v);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const icons = {
  // The logo: a 600 x 600 disc in the accent colour.
  "elipse.png": [600, (c) => fill(c, "#007AFF", circle(300, 300, 300))],
  "googleCalendarIcon.png": [
    128,
    (c) => {
      fill(c, "#d1d5db", roundRect(8, 12, 120, 120, 14));
      fill(c, "#ffffff", roundRect(10, 14, 118, 118, 12));
      fill(c, "#4285f4", roundRect(10, 14, 118, 40, 12));
      fill(c, "#4285f4", rect(10, 28, 118, 40));
      fill(c, "#34a853", rect(26, 54, 42, 70));
      fill(c, "#fbbc05", rect(56, 54, 72, 70));
      fill(c, "#ea4335", rect(86, 54, 102, 70));
      for (const x of [26, 56, 86]) fill(c, "#9ca3af", rect(x, 84, x + 16, 100));
      fill(c, "#1f2937", roundRect(34, 4, 42, 22, 3));
      fill(c, "#1f2937", roundRect(86, 4, 94, 22, 3));
    },
  ],
  "youtube.png": [
    128,
    (c) => {
      fill(c, "#e11d48", roundRect(8, 28, 120, 100, 22));
      fill(
        c,
        "#ffffff",
        polygon([
          [52, 46],
          [52, 82],
          [84, 64],
        ]),
      );
    },
  ],
  "macos-icon.png": [
    128,
    (c) => {
      fill(c, "#374151", roundRect(10, 16, 118, 92, 8));
      fill(c, "#93c5fd", rect(18, 24, 110, 84));
      fill(c, "#6b7280", rect(56, 92, 72, 108));
      fill(c, "#6b7280", roundRect(36, 106, 92, 114, 3));
    },
  ],
  "meets.png": [
    128,
    (c) => {
      fill(c, "#16a34a", roundRect(12, 36, 84, 92, 10));
      fill(
        c,
        "#16a34a",
        polygon([
          [88, 56],
          [116, 40],
          [116, 88],
          [88, 72],
        ]),
      );
    },
  ],
  "tesmors.png": [
    128,
    (c) => {
      fill(c, "#007AFF", circle(64, 64, 62));
      for (const [x, y0, y1] of [
        [34, 52, 76],
        [50, 40, 88],
        [66, 32, 96],
        [82, 48, 80],
      ]) {
        fill(c, "#ffffff", roundRect(x, y0, x + 8, y1, 4));
      }
    },
  ],
  "zoom.png": [
    128,
    (c) => {
      fill(c, "#2563eb", roundRect(4, 4, 124, 124, 28));
      fill(c, "#ffffff", roundRect(26, 44, 80, 84, 8));
      fill(
        c,
        "#ffffff",
        polygon([
          [84, 58],
          [104, 46],
          [104, 82],
          [84, 70],
        ]),
      );
    },
  ],
};

const dir = new URL("../public/icons/", import.meta.url);
for (const [name, [size, draw]] of Object.entries(icons)) {
  const c = canvas(size);
  draw(c);
  writeFileSync(new URL(name, dir), png(c));
}
