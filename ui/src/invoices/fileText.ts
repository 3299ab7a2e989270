// Spreadsheets save CSV in more than one encoding: "Unicode text" is UTF-16
// with a byte order mark, and the default CSV of the most common spreadsheet
// on Windows is Windows-1252. Reading every file as UTF-8 garbles those
// without a word, so the bytes decide.

export const windows1252Note =
  'This file is not UTF-8 text, so Tamsolix read it as Windows-1252. Check that names and amounts below look right.';

export interface FileText {
  text: string;
  /** Said beside the preview when the file was not read as UTF-8. */
  note: string | null;
}

// Windows-1252 is Latin-1 but for these 32 characters at 0x80 to 0x9F (the
// five it leaves free stay as their control characters). Not every runtime's
// TextDecoder knows them, so the table is ours.
const high =
  '\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F' +
  '\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178';

function windows1252(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += 8192) {
    const chunk = Array.from(bytes.subarray(start, start + 8192), (b) =>
      b >= 0x80 && b < 0xa0 ? high[b - 0x80] : String.fromCharCode(b),
    );
    parts.push(chunk.join(''));
  }
  return parts.join('');
}

export function decodeFileBytes(bytes: Uint8Array): FileText {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return { text: new TextDecoder('utf-16le').decode(bytes), note: null };
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return { text: new TextDecoder('utf-16be').decode(bytes), note: null };
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), note: null };
  } catch {
    return { text: windows1252(bytes), note: windows1252Note };
  }
}
