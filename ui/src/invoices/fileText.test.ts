import { describe, expect, it } from 'vitest';
import { decodeFileBytes, windows1252Note } from './fileText';

const utf16 = (text: string, littleEndian: boolean) => {
  const out = [littleEndian ? 0xff : 0xfe, littleEndian ? 0xfe : 0xff];
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    const pair = [unit & 0xff, unit >> 8];
    out.push(...(littleEndian ? pair : pair.reverse()));
  }
  return new Uint8Array(out);
};

describe('decodeFileBytes', () => {
  const header = 'Rechnungsnr.;Kunde;Betrag\nR-1;Müller GmbH;96,00 €\n';
  const cases: [string, Uint8Array, string, string | null][] = [
    ['UTF-8', new TextEncoder().encode(header), header, null],
    ['UTF-16 little-endian by its byte order mark', utf16(header, true), header, null],
    ['UTF-16 big-endian by its byte order mark', utf16(header, false), header, null],
    // ü is 0xFC and € is 0x80 in Windows-1252; neither is valid UTF-8 alone.
    ['Windows-1252, said', new Uint8Array([0x4d, 0xfc, 0x6c, 0x6c, 0x65, 0x72, 0x3b, 0x39, 0x36, 0x20, 0x80]), 'Müller;96 €', windows1252Note],
  ];
  for (const [name, bytes, text, note] of cases) {
    it(name, () => {
      expect(decodeFileBytes(bytes)).toEqual({ text, note });
    });
  }
});
