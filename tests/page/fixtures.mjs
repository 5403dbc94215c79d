// What both the node tables and the browser tests use: the page's pure block, and subtitle
// files in the encodings they arrive in.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { PAGE_FILE } from './harness.mjs';

// The page's block between its pure:begin and pure:end marks, as source text that gives the
// block's own object of its names.
export function pureBlock() {
  const text = readFileSync(PAGE_FILE, 'utf8');
  const from = text.indexOf('/* pure:begin'), to = text.indexOf('/* pure:end */');
  assert.ok(from > 0 && to > from, 'the page marks its pure block');
  return `'use strict';\n${text.slice(from, to)}\nreturn PURE;`;
}
export const pageFunctions = () => new Function(pureBlock())();

// Subtitle text to bytes, one way for each encoding the page reads.
export const ENCODINGS = {
  'utf-8': s => Buffer.from(s, 'utf8'),
  'utf-8 with BOM': s => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(s, 'utf8')]),
  'utf-16le with BOM': s => Buffer.from('\ufeff' + s, 'utf16le'),
  'utf-16be with BOM': s => Buffer.from('\ufeff' + s, 'utf16le').swap16(),
  // Latin-1 letters are the same bytes; these two are not.
  'windows-1252': s => Buffer.from([...s].map(c => (c === '€' ? 0x80 : c === 'œ' ? 0x9c : c.charCodeAt(0)))),
};
