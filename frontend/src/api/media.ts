/** The host's media commands: attachments, the clipboard, thumbnails and posters, editors and fonts. */
import { invoke } from '../host';

export const saveTempAttachment = (bytesBase64: string, suggestedName: string | null, mime: string | null) =>
  invoke('save_temp_attachment', { bytesBase64, suggestedName, mime });

export const clipboardPasteImage = () => invoke('clipboard_paste_image');

export const clipboardFilePaths = () => invoke('clipboard_file_paths');

export const pathsClassify = (paths: string[]) => invoke('paths_classify', { paths });

export const pickAttachFiles = () => invoke('pick_attach_files');

export const pickAttachFolder = () => invoke('pick_attach_folder');

export const mediaImageThumb = (pathOrUrl: string) => invoke('media_image_thumb', { pathOrUrl });

export const mediaVideoPoster = (path: string) => invoke('media_video_poster', { path });

export const mediaVideoPosterSave = (path: string, jpegBase64: string) =>
  invoke('media_video_poster_save', { path, jpegBase64 });

export const mediaServerEndpoint = () => invoke('media_server_endpoint');

export const openInEditor = (path: string, line: number | null, editor: string | null) =>
  invoke('open_in_editor', { path, line, editor });

export const clipboardWriteImagePath = (path: string) => invoke('clipboard_write_image_path', { path });

export const editorsList = () => invoke('editors_list');

export const systemFontFamilies = () => invoke('list_system_font_families');
