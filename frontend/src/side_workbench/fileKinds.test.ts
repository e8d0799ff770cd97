import { describe, expect, it } from 'vitest';
import { EDIT_LIMIT_BYTES, isConflict, languageFor, readOnlyReason, resourceGroup, saveFailureOf, viewerFor, withoutHandlers } from './fileKinds';
import { HostError } from '../host/errors';

const read = (name: string, text: string | null, error: string | null = null) => ({ name, kind: 'x', text, error });

describe('the viewer of a file', () => {
  it.each([
    ['report.PDF', null, null, 'pdf'],
    ['book.xlsx', null, null, 'sheet'],
    ['old.xls', null, 'legacy .doc/.xls/.ppt is not supported', 'sheet'],
    ['table.csv', 'a,b\n1,2\n', null, 'sheet'],
    ['letter.docx', null, null, 'wordText'],
    ['deck.pptx', null, null, 'wordText'],
    ['logo.svg', '<svg/>', null, 'image'],
    ['photo.jpeg', null, null, 'image'],
    ['voice.WAV', null, 'binary file (no text preview)', 'audio'],
    ['clip.mp4', null, null, 'video'],
    ['README.md', '# T', null, 'markdown'],
    ['main.ts', 'let a;', null, 'code'],
    ['Makefile', 'all:', null, 'code'],
    ['blob.bin', null, 'binary file (no text preview)', 'none'],
    ['font.woff2', null, 'no inline preview for this format', 'none'],
  ] as const)('%s opens in %s', (name, text, error, viewer) => {
    expect(viewerFor(read(name, text, error))).toBe(viewer);
  });
});

describe('read-only files', () => {
  it.each([
    [EDIT_LIMIT_BYTES, false, false, null],
    [EDIT_LIMIT_BYTES + 1, false, false, 'tooLarge'],
    [EDIT_LIMIT_BYTES + 1, true, false, 'tooLarge'],
    [3 * 1024 * 1024, true, false, 'partial'],
    [100, false, true, 'notUtf8'],
    [3 * 1024 * 1024, true, true, 'partial'],
  ] as const)('size %d, truncated %s, lossy %s', (size, truncated, lossy, reason) => {
    expect(readOnlyReason({ size, truncated, lossy })).toBe(reason);
  });
});

describe('editor languages', () => {
  it.each([
    ['src/app.ts', 'typescript'],
    ['View.TSX', 'tsx'],
    ['tool.py', 'python'],
    ['lib.rs', 'rust'],
    ['a.hpp', 'cpp'],
    ['.eslintrc', 'plain'],
    ['notes', 'plain'],
  ] as const)('%s is %s', (name, language) => {
    expect(languageFor(name)).toBe(language);
  });
});

describe('save conflicts', () => {
  it('is told from the host refusal, not from other failures', () => {
    expect(isConflict(new HostError('CONFLICT: file changed on disk (mtime 2, expected 1)'))).toBe(true);
    expect(isConflict('CONFLICT: file changed on disk (mtime 2, expected 1)')).toBe(true);
    expect(isConflict(new HostError('file too large to save in-app (max 2097152 bytes)'))).toBe(false);
    expect(isConflict(new HostError('write temp: CONFLICT: no space'))).toBe(false);
  });
});

describe('project resources', () => {
  it.each([
    ['AGENTS.md', 'rules'],
    ['README', 'docs'],
    ['readme.rst', 'docs'],
    ['LICENSE', 'docs'],
    ['notes.md', 'docs'],
    ['package.json', 'config'],
    ['CMakeLists.txt', 'config'],
    ['main.cpp', null],
    ['readmeish.txt', null],
  ] as const)('%s is in %s', (name, group) => {
    expect(resourceGroup(name)).toBe(group);
  });
});

describe('SVG handlers before parsing', () => {
  it.each([
    ['<svg onload="x()" width="4">', '<svg width="4">'],
    ["<svg ONLOAD='x()'><rect onclick=go /></svg>", '<svg><rect /></svg>'],
    ['<svg\nonload = "a"\tonmouseover=b>', '<svg>'],
    ['<svg><text>on a hill</text><a data-on="1"/></svg>', '<svg><text>on a hill</text><a data-on="1"/></svg>'],
  ])('%s', (input, output) => {
    expect(withoutHandlers(input)).toBe(output);
  });
});

describe('what a failed save comes down to', () => {
  it.each([
    ['file too large to save in-app (max 2097152 bytes)', 'tooLarge'],
    ['not a file: /home/me/proj/notes.txt', 'gone'],
    ['write temp: Permission denied', 'denied'],
    ['write temp: Read-only file system', 'denied'],
    ['rename into place: Operation not permitted', 'denied'],
    ['write temp: No space left on device', 'noSpace'],
    ['write temp: File too large', 'noSpace'],
    ['write temp: Input/output error', null],
    ['path escapes project root', null],
    ['stat after write: No such file or directory', null],
    ['project root is not a trusted project', null],
  ] as const)('%s', (error, failure) => {
    expect(saveFailureOf(error)).toBe(failure);
  });
});
