/** The host's files commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';
import type { AgentPlanSnapshot, FileRead, FileWritten, FsDirEntry } from '../host/contract';
import { sessionAgentPlanSnapshot } from './session';

/** One entry of `fs_list_dir`. */
export type DirEntry = FsDirEntry;

export function fsResolvePath(args: InvokeArgs<'fs_resolve_path'>): Promise<InvokeResult<'fs_resolve_path'>> {
  return invoke('fs_resolve_path', args);
}

/** The folder a typed path names and its folders' names, for the page's own choosers (never a mirror client's). */
export function fsListFolders(args: InvokeArgs<'fs_list_folders'>): Promise<InvokeResult<'fs_list_folders'>> {
  return invoke('fs_list_folders', args);
}

export function clipboardWriteImage(args: InvokeArgs<'clipboard_write_image'>): Promise<InvokeResult<'clipboard_write_image'>> {
  return invoke('clipboard_write_image', args);
}

export function fsListDir(args: InvokeArgs<'fs_list_dir'>): Promise<InvokeResult<'fs_list_dir'>> {
  return invoke('fs_list_dir', args);
}

export function fsOpenPath(args: InvokeArgs<'fs_open_path'>): Promise<InvokeResult<'fs_open_path'>> {
  return invoke('fs_open_path', args);
}

export function fsReadAbsolute(args: InvokeArgs<'fs_read_absolute'>): Promise<InvokeResult<'fs_read_absolute'>> {
  return invoke('fs_read_absolute', args);
}

export function fsWriteAbsolute(args: InvokeArgs<'fs_write_absolute'>): Promise<InvokeResult<'fs_write_absolute'>> {
  return invoke('fs_write_absolute', args);
}

export function pathExistsMany(args: InvokeArgs<'path_exists_many'>): Promise<InvokeResult<'path_exists_many'>> {
  return invoke('path_exists_many', args);
}

export function pathOpen(args: InvokeArgs<'path_open'>): Promise<InvokeResult<'path_open'>> {
  return invoke('path_open', args);
}

export function pathReveal(args: InvokeArgs<'path_reveal'>): Promise<InvokeResult<'path_reveal'>> {
  return invoke('path_reveal', args);
}

export function pickDirectory(args?: InvokeArgs<'pick_directory'>): Promise<InvokeResult<'pick_directory'>> {
  return invoke('pick_directory', args);
}

export function sessionMediaRoot(args: InvokeArgs<'session_media_root'>): Promise<InvokeResult<'session_media_root'>> {
  return invoke('session_media_root', args);
}

export function sessionResolveRelativeMedia(args: InvokeArgs<'session_resolve_relative_media'>): Promise<InvokeResult<'session_resolve_relative_media'>> {
  return invoke('session_resolve_relative_media', args);
}

export function listDir(projectPath: string, relative: string): Promise<DirEntry[]> {
  return fsListDir({ projectPath, relative });
}

export function readFile(projectPath: string, relative: string): Promise<FileRead> {
  return invoke('fs_read_file', { projectPath, relative });
}

/** Saves `content`; the host refuses ("CONFLICT: …") when the file's time is no longer `expectedMtimeMs`. */
export function writeFile(projectPath: string, relative: string, content: string, expectedMtimeMs: number): Promise<FileWritten> {
  return invoke('fs_write_file', { projectPath, relative, content, expectedMtimeMs });
}

export function planSnapshot(sessionId: string): Promise<AgentPlanSnapshot> {
  return sessionAgentPlanSnapshot({ sessionId });
}

export function mediaFileInfo(args: InvokeArgs<'media_file_info'>): Promise<InvokeResult<'media_file_info'>> {
  return invoke('media_file_info', args);
}

export function mediaReadFileChunk(args: InvokeArgs<'media_read_file_chunk'>): Promise<InvokeResult<'media_read_file_chunk'>> {
  return invoke('media_read_file_chunk', args);
}
