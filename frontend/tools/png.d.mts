export interface DecodedPng {
  width: number;
  height: number;
  bitDepth: number;
  colorType: number;
  interlace: number;
  rgba: Uint8Array | null;
}
export function encodePng(width: number, height: number, rgba: Uint8Array): Buffer;
export function readPng(bytes: Buffer): DecodedPng;
