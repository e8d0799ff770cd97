/** The host's files commands. */
import { invoke, type InvokeArgs } from '../host';

/** One entry of `fs_list_dir`. */
export interface DirEntry {
  name: string;
  relativePath: string;
  isDir: boolean;
  size: number;
  ext: string;
}

export function fsResolvePath<T = unknown>(args: InvokeArgs<'fs_resolve_path'>): Promise<T> {
  return invoke<T>('fs_resolve_path', args);
}

export function clipboardWriteImage<T = unknown>(args: InvokeArgs<'clipboard_write_image'>): Promise<T> {
  return invoke<T>('clipboard_write_image', args);
}

export function fsListDir<T = unknown>(args: InvokeArgs<'fs_list_dir'>): Promise<T> {
  return invoke<T>('fs_list_dir', args);
}

export function fsOpenPath<T = unknown>(args: InvokeArgs<'fs_open_path'>): Promise<T> {
  return invoke<T>('fs_open_path', args);
}

export function fsReadAbsolute<T = unknown>(args: InvokeArgs<'fs_read_absolute'>): Promise<T> {
  return invoke<T>('fs_read_absolute', args);
}

export function fsWriteAbsolute<T = unknown>(args: InvokeArgs<'fs_write_absolute'>): Promise<T> {
  return invoke<T>('fs_write_absolute', args);
}

export function pathExistsMany<T = unknown>(args: InvokeArgs<'path_exists_many'>): Promise<T> {
  return invoke<T>('path_exists_many', args);
}

export function pathOpen<T = unknown>(args: InvokeArgs<'path_open'>): Promise<T> {
  return invoke<T>('path_open', args);
}

export function pickDirectory<T = unknown>(args?: InvokeArgs<'pick_directory'>): Promise<T> {
  return invoke<T>('pick_directory', args);
}

export function sessionMediaRoot<T = unknown>(args: InvokeArgs<'session_media_root'>): Promise<T> {
  return invoke<T>('session_media_root', args);
}

export function sessionResolveRelativeMedia<T = unknown>(args: InvokeArgs<'session_resolve_relative_media'>): Promise<T> {
  return invoke<T>('session_resolve_relative_media', args);
}
