#!/usr/bin/env node
// Draws the built-in characters' sprite sheets, their still images and the program's logo as
// pixel art: a jointed figure posed frame by frame on a 64 by 64 grid, filled, shaded and
// outlined, then scaled up four times with hard edges. Run `npm run draw` after changing it and
// commit the images it writes; the build only copies them.

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { encodePng } from "./png.mjs";

const GRID = 64;
const SCALE = 4;
const FRAMES = 16;
const COLUMNS = 4;
const GROUND = 61; // the ankle line; the soles reach the frame's last pixel rows
const output = join(import.meta.dirname, "..", "assets");

function writePng(path, width, height, rgba) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, encodePng(width, height, rgba));
}

// ---- colours -----------------------------------------------------------------------------------

const hex = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));
const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));
const shade = (c, t) => mix(c, [12, 16, 24], t);
const light = (c, t) => mix(c, [255, 255, 255], t);

// ---- a layer of labelled pixels ----------------------------------------------------------------

// Part numbers: the far leg 10 to 14 and far arm 30 to 32 lie behind the body.
const FAR_PARTS = new Set([10, 11, 12, 13, 14, 30, 31, 32]);

class Layer {
  constructor(size) {
    this.size = size;
    this.color = new Array(size * size).fill(null);
    this.part = new Int16Array(size * size).fill(-1);
  }

  set(x, y, color, part) {
    x = Math.round(x);
    y = Math.round(y);
    if (x < 0 || y < 0 || x >= this.size || y >= this.size) return;
    this.color[y * this.size + x] = color;
    this.part[y * this.size + x] = part;
  }

  get(x, y) {
    if (x < 0 || y < 0 || x >= this.size || y >= this.size) return null;
    return this.color[y * this.size + x];
  }

  partAt(x, y) {
    if (x < 0 || y < 0 || x >= this.size || y >= this.size) return -1;
    return this.part[y * this.size + x];
  }

  // A segment with round ends, `r` pixels thick on each side.
  capsule(a, b, r, color, part, where = () => true) {
    const [minX, maxX] = [Math.min(a[0], b[0]) - r - 1, Math.max(a[0], b[0]) + r + 1];
    const [minY, maxY] = [Math.min(a[1], b[1]) - r - 1, Math.max(a[1], b[1]) + r + 1];
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const length2 = dx * dx + dy * dy || 1;
    for (let y = Math.floor(minY); y <= Math.ceil(maxY); y++) {
      for (let x = Math.floor(minX); x <= Math.ceil(maxX); x++) {
        const px = x + 0.5;
        const py = y + 0.5;
        const t = Math.max(0, Math.min(1, ((px - a[0]) * dx + (py - a[1]) * dy) / length2));
        const ex = px - (a[0] + dx * t);
        const ey = py - (a[1] + dy * t);
        if (ex * ex + ey * ey <= r * r && where(x, y, t))
          this.set(x, y, typeof color === "function" ? color(t) : color, part);
      }
    }
  }

  disc(c, r, color, part, where = () => true) {
    this.capsule(c, c, r, color, part, where);
  }

  // Pixels on the back and lower edge of a part get a darker tone, its top edge a lighter one;
  // a limb behind the body is edged dark where a nearer part covers it, so crossing legs stay
  // apart; the outside gets a dark outline. The figure faces right.
  finish(outline) {
    const shaded = this.color.slice();
    for (let y = 0; y < this.size; y++) {
      for (let x = 0; x < this.size; x++) {
        const part = this.partAt(x, y);
        const c = this.get(x, y);
        if (part < 0 || !c || c.length === 4) continue;
        const neighbours = [
          this.partAt(x - 1, y),
          this.partAt(x + 1, y),
          this.partAt(x, y - 1),
          this.partAt(x, y + 1),
        ];
        const back = neighbours[0] !== part;
        const below = neighbours[3] !== part;
        const above = neighbours[2] !== part;
        if (
          FAR_PARTS.has(part) &&
          neighbours.some((other) => other >= 0 && !FAR_PARTS.has(other))
        ) {
          shaded[y * this.size + x] = shade(c, 0.6);
        } else if (back || below) shaded[y * this.size + x] = shade(c, 0.22);
        else if (above) shaded[y * this.size + x] = light(c, 0.18);
      }
    }
    this.color = shaded;
    const filled = (x, y) => this.partAt(x, y) >= 0;
    for (let y = 0; y < this.size; y++) {
      for (let x = 0; x < this.size; x++) {
        if (filled(x, y)) continue;
        if (filled(x - 1, y) || filled(x + 1, y) || filled(x, y - 1) || filled(x, y + 1)) {
          this.color[y * this.size + x] = [...outline, 255, "outline"];
        }
      }
    }
  }

  pixels() {
    const rgba = new Uint8Array(this.size * this.size * 4);
    this.color.forEach((c, i) => {
      if (!c) return;
      rgba.set([c[0], c[1], c[2], typeof c[3] === "number" ? c[3] : 255], i * 4);
    });
    return rgba;
  }
}

// Copies a grid into a larger image at (left, top), each grid pixel becoming a square block.
function blit(target, targetWidth, source, sourceSize, left, top, scale) {
  for (let y = 0; y < sourceSize; y++) {
    for (let x = 0; x < sourceSize; x++) {
      const i = (y * sourceSize + x) * 4;
      if (source[i + 3] === 0) continue;
      for (let dy = 0; dy < scale; dy++) {
        const row = (top + y * scale + dy) * targetWidth;
        for (let dx = 0; dx < scale; dx++)
          target.set(source.subarray(i, i + 4), (row + left + x * scale + dx) * 4);
      }
    }
  }
}

// ---- the figure --------------------------------------------------------------------------------

const rad = (degrees) => (degrees * Math.PI) / 180;
// Angles are measured from straight down; positive turns towards the figure's front (+x).
const along = (from, angle, length) => [
  from[0] + Math.sin(rad(angle)) * length,
  from[1] + Math.cos(rad(angle)) * length,
];
const ease = (t) => t * t * (3 - 2 * t);

const BODY = { thigh: 12, shin: 12, torso: 16, neck: 2, upperArm: 9.5, forearm: 9, head: 6 };

// The knee of a leg whose hip and ankle are given, bending forward like a person's.
function kneeBetween(hip, ankle) {
  const dx = ankle[0] - hip[0];
  const dy = ankle[1] - hip[1];
  const distance = Math.min(Math.hypot(dx, dy), BODY.thigh + BODY.shin - 0.001);
  const base = Math.atan2(dy, dx);
  const spread = Math.acos(
    (BODY.thigh ** 2 + distance ** 2 - BODY.shin ** 2) / (2 * BODY.thigh * distance),
  );
  return [
    hip[0] + Math.cos(base - spread) * BODY.thigh,
    hip[1] + Math.sin(base - spread) * BODY.thigh,
  ];
}

// A pose: hip position, torso lean, both legs (hip, knee, ankle, toe pitch), both arms (angles of
// upper arm and forearm), head tilt, and small extras (blink, ponytail swing).
function legByAngles(hip, thigh, bend) {
  const knee = along(hip, thigh, BODY.thigh);
  const ankle = along(knee, thigh - bend, BODY.shin);
  return { hip, knee, ankle, pitch: Math.max(0, bend - 25) * 0.5 };
}

// Where the upper body's joints are in a pose.
function upperBody(pose) {
  const { hip, lean } = pose;
  const shoulder = along(hip, 180 - lean, BODY.torso);
  const neckTop = along(shoulder, 180 - lean * 0.7, BODY.neck + 1);
  const head = along(neckTop, 180 - lean * 0.5 + pose.headTilt, BODY.head - 1);
  const arm = (angles) => {
    const elbow = along(shoulder, angles[0], BODY.upperArm);
    const wrist = along(elbow, angles[1], BODY.forearm);
    return { elbow, wrist };
  };
  return { shoulder, neckTop, head, arm };
}

function drawFigure(layer, pose, look) {
  const { hip, lean } = pose;
  const { shoulder, neckTop, head, arm } = upperBody(pose);

  const drawLeg = (leg, far) => {
    const tone = (c) => (far ? shade(c, 0.28) : c);
    const { hip: h, knee, ankle } = leg;
    layer.capsule(knee, ankle, 2.1, tone(look.legLower), far ? 11 : 21);
    layer.capsule(
      h,
      knee,
      2.6,
      (t) => tone(t < look.shortsLength ? look.shorts : look.legUpper),
      far ? 10 : 20,
    );
    const pitch = leg.pitch;
    const heel = [ankle[0] - 1.2, ankle[1] + 1];
    const toe = [ankle[0] + 4.2 * Math.cos(rad(pitch)), ankle[1] + 1 + 4.2 * Math.sin(rad(pitch))];
    layer.capsule(heel, toe, 1.6, tone(look.shoe), far ? 12 : 22);
    if (look.sole)
      layer.capsule(
        [heel[0], heel[1] + 1.1],
        [toe[0], toe[1] + 1.1],
        0.6,
        tone(look.sole),
        far ? 13 : 23,
      );
    if (look.sock)
      layer.capsule(
        [ankle[0], ankle[1] - 1.2],
        [ankle[0], ankle[1] - 0.2],
        1.9,
        tone(look.sock),
        far ? 14 : 24,
      );
  };

  const drawArm = (angles, far) => {
    const tone = (c) => (far ? shade(c, 0.28) : c);
    const { elbow, wrist } = arm(angles);
    layer.capsule(elbow, wrist, 1.6, tone(look.skin), far ? 30 : 40);
    layer.capsule(
      shoulder,
      elbow,
      2,
      (t) => tone(t < look.sleeveLength ? look.top : look.skin),
      far ? 31 : 41,
    );
    layer.disc(along(wrist, angles[1], 0.8), 1.8, tone(look.skin), far ? 32 : 42);
  };

  drawArm(pose.farArm, true);
  drawLeg(pose.farLeg, true);

  // Torso: the top, and below it the waistband of the shorts or leggings.
  layer.capsule(hip, shoulder, 4.2, look.top, 60, (x, y, t) => t > look.topFrom);
  if (look.midriff)
    layer.capsule(
      hip,
      shoulder,
      3.8,
      look.skin,
      61,
      (x, y, t) => t > look.topFrom - 0.14 && t <= look.topFrom,
    );
  layer.capsule(hip, along(hip, 180 - lean, look.waist), 4.4, look.shorts, 62);
  layer.capsule(shoulder, neckTop, 1.8, look.skin, 64);

  drawLeg(pose.nearLeg, false);

  // Head: face, hair, eye, ear.
  layer.disc(head, BODY.head, look.skin, 70);
  const [hx, hy] = head;
  layer.disc(head, BODY.head + 0.4, look.hair, 71, (x, y) => {
    const fx = x + 0.5 - hx;
    const fy = y + 0.5 - hy;
    return (
      fy < -2.2 + Math.max(0, -fx) * 0.2 ||
      fx < -2.5 + fy * -0.25 - (look.longHair ? 1 : 0) * -0.5 ||
      (fy < 0.2 && fx < -1)
    );
  });
  if (look.fringe) layer.set(hx + 3, hy - 2.7, look.hair, 71);
  if (look.ponytail) {
    // Tied high at the back of the head, swinging behind it.
    const root = [head[0] - 5, head[1] - 3];
    const swing = pose.ponytail ?? 0;
    const middle = [root[0] - 3.2 - swing * 0.4, root[1] + 3.5];
    const tip = [root[0] - 4.2 - swing, root[1] + 9 - Math.abs(swing) * 0.4];
    layer.capsule(root, middle, 2.3, look.hair, 50);
    layer.capsule(middle, tip, 1.5, look.hair, 50);
    layer.disc(root, 1.3, look.hairTie, 51);
  }
  layer.set(hx - 1, hy + 0.5, shade(look.skin, 0.25), 72);
  const eyeY = hy + 0.2;
  if (pose.blink) layer.set(hx + 3, eyeY, shade(look.skin, 0.45), 73);
  else {
    layer.set(hx + 3, eyeY, look.eye, 73);
    layer.set(hx + 3, eyeY - 1, look.brow ?? look.hair, 73);
  }
  layer.set(hx + 4, hy + 3, shade(look.skin, 0.3), 74);

  drawArm(pose.nearArm, false);
}

// ---- the three motions -------------------------------------------------------------------------

function walkPose(frame) {
  const p = frame / FRAMES;
  const legAt = (phase) => {
    const wave = Math.sin(2 * Math.PI * phase);
    const swing = Math.max(0, Math.cos(2 * Math.PI * phase));
    return { thigh: 26 * wave, bend: 6 + 58 * swing ** 2 };
  };
  const near = legAt(p);
  const far = legAt(p + 0.5);
  const probe = (leg) => legByAngles([0, 0], leg.thigh, leg.bend).ankle[1];
  const hipY = GROUND - Math.max(probe(near), probe(far));
  const hip = [31, hipY];
  const armSwing = (phase) => -24 * Math.sin(2 * Math.PI * phase);
  const nearArm = armSwing(p);
  const farArm = armSwing(p + 0.5);
  return {
    hip,
    lean: 5,
    headTilt: 0,
    nearLeg: legByAngles(hip, near.thigh, near.bend),
    farLeg: legByAngles(hip, far.thigh, far.bend),
    nearArm: [nearArm, nearArm + 32 + Math.max(0, nearArm) * 0.6],
    farArm: [farArm, farArm + 32 + Math.max(0, farArm) * 0.6],
    ponytail: 2.5 * Math.sin(2 * Math.PI * (p * 2 + 0.2)),
  };
}

// Depth of the squat in each frame: down over frames 0 to 8, held through 9, up by frame 15.
function squatDepth(frame) {
  if (frame <= 8) return ease(frame / 8);
  if (frame === 9) return 1;
  return ease((15 - frame) / 6);
}

function squatPose(frame) {
  const d = squatDepth(frame);
  const ankleX = 32;
  const hip = [ankleX - 1 - 8.5 * d, GROUND - (BODY.thigh + BODY.shin - 0.01) + 12 * d];
  const knee = kneeBetween(hip, [ankleX, GROUND]);
  const leg = { hip, knee, ankle: [ankleX, GROUND], pitch: 0 };
  // The arms reach forward a little ahead of the hips on the way down and stay up until standing.
  const reach = frame <= 9 ? ease(Math.min(1, frame / 7)) : ease((15 - frame) / 6);
  const farLeg = {
    ...leg,
    ankle: [ankleX - 1, GROUND],
    knee: kneeBetween(hip, [ankleX - 1, GROUND]),
  };
  return {
    hip,
    lean: 3 + 38 * d,
    headTilt: -14 * d,
    nearLeg: leg,
    farLeg,
    nearArm: [6 + 82 * reach - 30 * d, 10 + 78 * reach - 30 * d],
    farArm: [2 + 82 * reach - 30 * d, 8 + 78 * reach - 30 * d],
    ponytail: -1.5 * d,
  };
}

function idlePose(frame) {
  const turn = (2 * Math.PI * frame) / FRAMES;
  // A light bounce on the knees twice per loop, the arms swinging loosely against it.
  const bounce = 0.9 * (1 - Math.cos(2 * turn)) * 0.5;
  const hip = [31, GROUND - (BODY.thigh + BODY.shin - 0.6) + bounce];
  const stand = (x) => {
    const ankle = [x, GROUND];
    return { hip, knee: kneeBetween(hip, ankle), ankle, pitch: 0 };
  };
  const sway = 7 * Math.sin(turn);
  return {
    hip,
    lean: 3 + bounce,
    headTilt: 4 * Math.sin(turn - 0.8),
    nearLeg: stand(34),
    farLeg: stand(28.5),
    nearArm: [6 + sway, 30 + sway * 0.6],
    farArm: [-2 - sway, 24 - sway * 0.6],
    blink: frame === 11,
    ponytail: 1.5 * Math.sin(turn + 0.5),
  };
}

// ---- the characters ----------------------------------------------------------------------------

const OUTLINE = hex("#1d1a22");

const CHARACTERS = {
  "athlete-two": {
    skin: hex("#e2a77f"),
    hair: hex("#6b4423"),
    eye: hex("#2a2222"),
    top: hex("#2fae5a"),
    topFrom: 0.16,
    waist: 2.2,
    sleeveLength: 0.6,
    shorts: hex("#24315e"),
    shortsLength: 0.55,
    legUpper: hex("#e2a77f"),
    legLower: hex("#e2a77f"),
    sock: hex("#f4f4f0"),
    shoe: hex("#3cc46a"),
    sole: hex("#f2f5f0"),
    fringe: true,
  },
  "athlete-one": {
    skin: hex("#c98d69"),
    hair: hex("#2a1d19"),
    eye: hex("#1f1818"),
    brow: hex("#2a1d19"),
    top: hex("#6f7d32"),
    topFrom: 0.46,
    waist: 2.6,
    hairTie: hex("#c9d36a"),
    midriff: true,
    sleeveLength: 0,
    shorts: hex("#5d6a2a"),
    shortsLength: 1.01,
    legUpper: hex("#5d6a2a"),
    legLower: hex("#5d6a2a"),
    shoe: hex("#f7f7f3"),
    sole: hex("#b9c0c4"),
    ponytail: true,
    longHair: true,
  },
};

function drawFrame(look, pose) {
  const layer = new Layer(GRID);
  drawFigure(layer, pose, look);
  layer.finish(OUTLINE);
  const rgba = layer.pixels();
  // A soft shadow under the feet, under the figure's own pixels.
  for (let x = 18; x < 46; x++) {
    const spread = Math.abs(x + 0.5 - 32) / 14;
    if (spread > 1) continue;
    const i = (63 * GRID + x) * 4;
    if (rgba[i + 3] === 0) rgba.set([20, 40, 28, Math.round(70 * (1 - spread * spread))], i);
  }
  return rgba;
}

function drawSheet(look, poseAt) {
  const size = GRID * SCALE * COLUMNS;
  const sheet = new Uint8Array(size * size * 4);
  for (let frame = 0; frame < FRAMES; frame++) {
    const column = frame % COLUMNS;
    const row = Math.floor(frame / COLUMNS);
    blit(
      sheet,
      size,
      drawFrame(look, poseAt(frame)),
      GRID,
      column * GRID * SCALE,
      row * GRID * SCALE,
      SCALE,
    );
  }
  return { size, sheet };
}

for (const [name, look] of Object.entries(CHARACTERS)) {
  const folder = join(output, "characters", name);
  for (const [motion, poseAt] of [
    ["walk", walkPose],
    ["idle", idlePose],
    ["squat", squatPose],
  ]) {
    const { size, sheet } = drawSheet(look, poseAt);
    writePng(join(folder, `${motion}.png`), size, size, sheet);
  }
  const still = new Uint8Array(GRID * SCALE * GRID * SCALE * 4);
  blit(still, GRID * SCALE, drawFrame(look, idlePose(0)), GRID, 0, 0, SCALE);
  writePng(join(folder, "canonical.png"), GRID * SCALE, GRID * SCALE, still);
}

// ---- the logo: a clock face with a squatting figure, in green -----------------------------------

function drawLogo() {
  const size = 64;
  const layer = new Layer(size);
  const centre = [32, 32];
  const dark = hex("#155233");
  const green = hex("#237a4b");
  layer.disc(centre, 31, green, 1);
  layer.disc(centre, 27, hex("#f3f8f4"), 2);
  for (let hour = 0; hour < 12; hour++) {
    const angle = rad(hour * 30);
    const r0 = hour % 3 === 0 ? 21.5 : 23;
    const a = [32 + Math.sin(angle) * r0, 32 - Math.cos(angle) * r0];
    const b = [32 + Math.sin(angle) * 25, 32 - Math.cos(angle) * 25];
    layer.capsule(a, b, hour % 3 === 0 ? 1.2 : 0.7, dark, 3);
  }
  // The figure at the bottom of its squat, arms reaching forward, drawn with thick strokes in
  // dark green and scaled into the middle of the dial.
  const pose = squatPose(8);
  const { shoulder, head, arm } = upperBody(pose);
  const { elbow, wrist } = arm(pose.nearArm);
  const { knee, ankle } = pose.nearLeg;
  const fit = 0.68;
  const place = ([x, y]) => [32 + (x - 30) * fit, 33 + (y - 44) * fit];
  const stroke = (points, r) =>
    points
      .slice(1)
      .forEach((point, i) => layer.capsule(place(points[i]), place(point), r, dark, 4));
  stroke([along(shoulder, -pose.lean, 1.5), pose.hip, knee, ankle], 2.2);
  stroke(
    [
      [ankle[0] - 1, ankle[1] + 1.5],
      [ankle[0] + 4, ankle[1] + 1.5],
    ],
    1.3,
  );
  stroke([shoulder, elbow, wrist], 1.5);
  layer.disc(place(head), BODY.head * fit + 0.3, dark, 4);
  writePng(join(output, "brand", "64x64.png"), size, size, layer.pixels());
}

drawLogo();
