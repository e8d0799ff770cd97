/*
 * Describes the data the page gets as plain structs, each with a static fields() that pairs key
 * names with pointers to members, and then the event kinds that carry some of them. Code that
 * walks the returned tuple can handle a record without naming its members, so a member missing
 * from the tuple is not carried. Three helpers shape an entry: field takes a member as it is,
 * omitted_field lets an empty optional drop its key, and one_of ties a string to a fixed list. The
 * structs do not keep their members consistent with each other; whoever fills one must do that.
 */
#pragma once
// The records and events of skins, media, the desktop (pet, tray, notifications) and voice, as
// the page reads them (core/record.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/event_kind.hpp"
#include "core/record.hpp"

namespace vorrel::core::records {

// --- the desktop: pet, tray, notifications -----------------------------------------------------

// The pet's look and remembered place, with the defaults of a pet never set up. A place is left
// out while it is not known, and written as null when it is not a finite number.
struct PetPrefs {
  // A static name takes no room in the object and is not one of its fields. Not every record has
  // one: PetCursor and several other event payloads do without.
  static constexpr std::string_view kRecordName = "PetPrefs";
  bool enabled = false;
  bool visible = false;
  std::string shape = "hex";
  std::string color = "green";
  std::string eye_color = "auto";
  std::string expression = "neutre";
  std::uint32_t size_px = 128;
  bool bubbles_enabled = true;
  bool progress_bar_enabled = false;
  std::uint32_t bubble_dismiss_sec = 15;
  std::string bubble_shape = "round";
  std::string bubble_style = "ink";
  // Four separate optionals, so a known position may come with an unknown overlay size. Empty is
  // not the same as 0, which is a real coordinate.
  std::optional<double> x, y, overlay_w, overlay_h;
  // Compares all sixteen members, and C++20 derives != from it. Two empty places are equal, an
  // empty one and 0 are not, and a NaN place makes even two copies of one record unequal.
  bool operator==(const PetPrefs&) const = default;
  static constexpr auto fields() {
    // The key is spelled out beside each member because the two can differ, as sizePx and size_px
    // do. A member can be renamed freely while its key stays, but a changed key changes the format
    // for the reader. The last four may be left out: a fresh PetPrefs gives twelve keys, and one
    // with only x and y known gives fourteen.
    return std::tuple{field("enabled", &PetPrefs::enabled),
                      field("visible", &PetPrefs::visible),
                      field("shape", &PetPrefs::shape),
                      field("color", &PetPrefs::color),
                      field("eyeColor", &PetPrefs::eye_color),
                      field("expression", &PetPrefs::expression),
                      field("sizePx", &PetPrefs::size_px),
                      field("bubblesEnabled", &PetPrefs::bubbles_enabled),
                      field("progressBarEnabled", &PetPrefs::progress_bar_enabled),
                      field("bubbleDismissSec", &PetPrefs::bubble_dismiss_sec),
                      field("bubbleShape", &PetPrefs::bubble_shape),
                      field("bubbleStyle", &PetPrefs::bubble_style),
                      omitted_field("x", &PetPrefs::x),
                      omitted_field("y", &PetPrefs::y),
                      omitted_field("overlayW", &PetPrefs::overlay_w),
                      omitted_field("overlayH", &PetPrefs::overlay_h)};
  }
};

// What the main window shows the pet: the chat in front and what it does.
struct PetFocus {
  static constexpr std::string_view kRecordName = "PetFocus";
  std::string kind;
  // Each of these can be empty on its own, so a reader tests them one by one: a session id does
  // not promise a title.
  std::optional<std::string> session_id, title, tool_title;
  std::uint32_t rank = 0;
  std::uint64_t updated_at = 0;
  bool composing = false;
  static constexpr auto fields() {
    // With all three optionals empty, four keys remain: kind, rank, updatedAt and composing. A
    // default-built focus fills them with an empty string, 0, 0 and false.
    return std::tuple{
        field("kind", &PetFocus::kind),           omitted_field("sessionId", &PetFocus::session_id),
        omitted_field("title", &PetFocus::title), omitted_field("toolTitle", &PetFocus::tool_title),
        field("rank", &PetFocus::rank),           field("updatedAt", &PetFocus::updated_at),
        field("composing", &PetFocus::composing)};
  }
};

// One chat at work, as the pet's task list shows it. A progress too large to be a number is
// written as null (as the page sent it).
struct PetTask {
  static constexpr std::string_view kRecordName = "PetTask";
  std::string session_id;
  std::optional<std::string> title, snippet, tool_title;
  std::string kind, phase;
  // A float ends near 3.4e38, so a larger value such as 1e39 can only be held as infinity, which
  // is the null case described above.
  float progress = 0;
  std::uint64_t updated_at = 0;
  static constexpr auto fields() {
    // kind and phase are plain fields, not one_of as the mode of VoiceState is, so this table
    // names no allowed words for them.
    return std::tuple{field("sessionId", &PetTask::session_id),
                      omitted_field("title", &PetTask::title),
                      omitted_field("snippet", &PetTask::snippet),
                      omitted_field("toolTitle", &PetTask::tool_title),
                      field("kind", &PetTask::kind),
                      field("phase", &PetTask::phase),
                      field("progress", &PetTask::progress),
                      field("updatedAt", &PetTask::updated_at)};
  }
};

// Two independent switches, both off by default. Nothing here links them, so all four combinations
// are possible.
struct PetOverlayPolicy {
  static constexpr std::string_view kRecordName = "PetOverlayPolicy";
  bool compact_idle = false;
  bool cursor_click_through = false;
  static constexpr auto fields() {
    return std::tuple{field("compactIdle", &PetOverlayPolicy::compact_idle),
                      field("cursorClickThrough", &PetOverlayPolicy::cursor_click_through)};
  }
};

// The pointer's offset from the pet's centre and the pet's radius (device pixels).
struct PetCursor {
  // The three share one unit, so they compare without scaling: dx 3 and dy 4 put the pointer 5
  // from the centre, which is inside a radius of 6. Each is optional by itself, so check all three
  // before such a sum.
  std::optional<double> dx, dy, local_r;
  static constexpr auto fields() {
    // These use field and not omitted_field, so an empty offset does not drop its key as an
    // unknown place in PetPrefs does.
    return std::tuple{field("dx", &PetCursor::dx), field("dy", &PetCursor::dy),
                      field("localR", &PetCursor::local_r)};
  }
};

// Payload of kNotifyClicked. With no session id the record has no keys at all, so a handler must
// accept an empty record and not count on a chat to open.
struct NotifyClicked {
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    return std::tuple{omitted_field("sessionId", &NotifyClicked::session_id)};
  }
};

// --- media: attachments, previews, editors ------------------------------------------------------

struct ClassifiedPath {
  static constexpr std::string_view kRecordName = "ClassifiedPath";
  std::string path;
  std::string name;
  bool is_dir = false;
  // False has two meanings, told apart by the next member. With unreadable false the path is known
  // to be missing; with unreadable true nothing is known. Test unreadable first before acting on a
  // missing path, for example before creating something there.
  bool exists = false;
  // The host could not look (a folder on the way it may not search, a link that loops): whether
  // anything is there is not known, and `exists` is false.
  bool unreadable = false;
  static constexpr auto fields() {
    return std::tuple{field("path", &ClassifiedPath::path), field("name", &ClassifiedPath::name),
                      field("isDir", &ClassifiedPath::is_dir),
                      field("exists", &ClassifiedPath::exists),
                      field("unreadable", &ClassifiedPath::unreadable)};
  }
};

// The size is a pair of plain ints that start at 0 and are written in any case, so there is no
// separate mark for a size that was not found. WallpaperMediaItem differs: its width and height
// are optional and can be left out.
struct ImageThumb {
  static constexpr std::string_view kRecordName = "ImageThumb";
  std::string thumb_path;
  bool from_cache = false;
  int width = 0, height = 0;
  bool is_original = false;
  static constexpr auto fields() {
    return std::tuple{field("thumbPath", &ImageThumb::thumb_path),
                      field("fromCache", &ImageThumb::from_cache),
                      field("width", &ImageThumb::width), field("height", &ImageThumb::height),
                      field("isOriginal", &ImageThumb::is_original)};
  }
};

// Carries no size and no original flag, unlike ImageThumb, so a reader that needs the poster's
// dimensions must get them elsewhere.
struct VideoPoster {
  static constexpr std::string_view kRecordName = "VideoPoster";
  std::string poster_path;
  bool from_cache = false;
  static constexpr auto fields() {
    return std::tuple{field("posterPath", &VideoPoster::poster_path),
                      field("fromCache", &VideoPoster::from_cache)};
  }
};

// A tool the host can open a path in.
struct EditorRow {
  static constexpr std::string_view kRecordName = "EditorRow";
  std::string id, label, command;
  // Starts true, so code that lists a tool it could not find must clear this itself. The other
  // flags of the media records start false.
  bool available = true;
  std::optional<std::string> icon_data_url;
  static constexpr auto fields() {
    // Only the icon may be left out. A row without one still has its other four keys, and the
    // reader needs a fallback picture for it.
    return std::tuple{field("id", &EditorRow::id), field("label", &EditorRow::label),
                      field("command", &EditorRow::command),
                      field("available", &EditorRow::available),
                      omitted_field("iconDataUrl", &EditorRow::icon_data_url)};
  }
};

// Payload of kEditorsUpdated. An empty editors list is still written as a list, while the two
// icons and the scan time drop out when empty. A missing scannedAt therefore differs from a scan
// time of 0.
struct EditorsList {
  static constexpr std::string_view kRecordName = "EditorsList";
  std::vector<EditorRow> editors;
  std::optional<std::string> finder_icon, system_icon;
  std::optional<std::uint64_t> scanned_at;
  static constexpr auto fields() {
    return std::tuple{field("editors", &EditorsList::editors),
                      omitted_field("finderIcon", &EditorsList::finder_icon),
                      omitted_field("systemIcon", &EditorsList::system_icon),
                      omitted_field("scannedAt", &EditorsList::scanned_at)};
  }
};

// --- voice
// ----------------------------------------------------------------------------------------

inline constexpr std::string_view kVoiceModes[] = {"idle", "live", "mock"};

// A whole snapshot of the voice session and the payload of kVoiceState, so a receiver can replace
// what it holds and need not merge. The flags and mode are stored separately: code that changes
// mode to "mock" must also set the mock flag if the two are to agree.
struct VoiceState {
  static constexpr std::string_view kRecordName = "VoiceState";
  bool active = false;
  // The default has to be a word from kVoiceModes, since fields() binds this member to that list.
  // A new mode must be added there too.
  std::string mode = "idle";
  std::optional<std::string> project_path;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  bool mock = false;
  bool listening = false;
  bool speaking = false;
  bool thinking = false;
  std::optional<std::string> active_tool;
  std::optional<std::string> tool_status;
  // The one flag here that starts true, so a state built from scratch keeps the agents unless told
  // otherwise.
  bool keep_agents_on_end = true;
  std::optional<std::string> error;
  std::vector<std::string> delegated_session_ids;

  // Tells whether two snapshots differ in any member. The order of delegated_session_ids counts:
  // the same two ids swapped make a different state. An empty error and an error holding an empty
  // string are different as well.
  bool operator==(const VoiceState&) const = default;
  static constexpr auto fields() {
    // No entry uses omitted_field, so an empty optional such as error does not drop its key. All
    // fourteen keys belong to each snapshot, and a receiver can see from error that an earlier one
    // is gone.
    return std::tuple{field("active", &VoiceState::active),
                      one_of(field("mode", &VoiceState::mode), kVoiceModes),
                      field("projectPath", &VoiceState::project_path),
                      field("projectId", &VoiceState::project_id),
                      field("projectName", &VoiceState::project_name),
                      field("mock", &VoiceState::mock),
                      field("listening", &VoiceState::listening),
                      field("speaking", &VoiceState::speaking),
                      field("thinking", &VoiceState::thinking),
                      field("activeTool", &VoiceState::active_tool),
                      field("toolStatus", &VoiceState::tool_status),
                      field("keepAgentsOnEnd", &VoiceState::keep_agents_on_end),
                      field("error", &VoiceState::error),
                      field("delegatedSessionIds", &VoiceState::delegated_session_ids)};
  }
};

// What a speech-to-text request gave: the text, or the error and its class.
struct VoiceSttResult {
  static constexpr std::string_view kRecordName = "VoiceSttResult";
  // Starts false, so a result nobody filled in reads as a failure with no error given. The code
  // that sets ok must also set text or error, since nothing here ties them together.
  bool ok = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
  std::optional<std::string> error_class;
  static constexpr auto fields() {
    return std::tuple{field("ok", &VoiceSttResult::ok), field("text", &VoiceSttResult::text),
                      field("error", &VoiceSttResult::error),
                      field("errorClass", &VoiceSttResult::error_class)};
  }
};

// Only the text is certain. An empty duration is not a duration of 0, so test it before doing
// arithmetic with it.
struct VoiceDictation {
  static constexpr std::string_view kRecordName = "VoiceDictation";
  std::string text;
  std::optional<double> duration;
  std::optional<std::string> language;
  static constexpr auto fields() {
    return std::tuple{field("text", &VoiceDictation::text),
                      field("duration", &VoiceDictation::duration),
                      field("language", &VoiceDictation::language)};
  }
};

// Whether dictation can work: the reason when it cannot, the credential's source when it can.
struct VoiceStatus {
  static constexpr std::string_view kRecordName = "VoiceStatus";
  bool available = false;
  // Only one of these two is expected at a time, but the type allows both or neither. A
  // default-built status is unavailable with no reason, so the code that finds a cause must store
  // it here.
  std::optional<std::string> reason;
  std::optional<std::string> auth_source;
  static constexpr auto fields() {
    return std::tuple{field("available", &VoiceStatus::available),
                      field("reason", &VoiceStatus::reason),
                      field("authSource", &VoiceStatus::auth_source)};
  }
};

// Base64 turns each three bytes into four characters, so 3000 bytes of audio make a delta of 4000
// characters. Size buffers by the decoded length, not by the length of the string.
struct VoiceAudio {
  std::string delta;  // Base64
  static constexpr auto fields() { return std::tuple{field("delta", &VoiceAudio::delta)}; }
};

// Unlike the error members of VoiceState and VoiceSttResult, message is always there. Only the
// class may be missing, so a reader needs a general case for an error without one.
struct VoiceError {
  std::string message;
  std::optional<std::string> error_class;
  static constexpr auto fields() {
    return std::tuple{field("message", &VoiceError::message),
                      omitted_field("errorClass", &VoiceError::error_class)};
  }
};

// One shape serves a tool's start and its end, which is why all but name and status are optional.
// A report with just those two gives two keys; one that also has args and a session id gives four.
struct VoiceTool {
  std::string name, status;
  std::optional<std::string> args;
  // An optional around Unknown keeps two cases apart: no result yet, where the key is left out,
  // and a result that is present whatever it holds.
  std::optional<Unknown> result;
  std::optional<std::string> reason, error_class, message, session_id;
  static constexpr auto fields() {
    return std::tuple{field("name", &VoiceTool::name),
                      field("status", &VoiceTool::status),
                      omitted_field("args", &VoiceTool::args),
                      omitted_field("result", &VoiceTool::result),
                      omitted_field("reason", &VoiceTool::reason),
                      omitted_field("errorClass", &VoiceTool::error_class),
                      omitted_field("message", &VoiceTool::message),
                      omitted_field("sessionId", &VoiceTool::session_id)};
  }
};

// Here result is not optional, so its key is always written, even when the tool gave nothing of
// use. VoiceTool can leave its result out. Only reason may be missing.
struct VoiceToolResult {
  std::string name, status;
  Unknown result;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    return std::tuple{field("name", &VoiceToolResult::name),
                      field("status", &VoiceToolResult::status),
                      field("result", &VoiceToolResult::result),
                      omitted_field("reason", &VoiceToolResult::reason)};
  }
};

// The array has static storage, so fields() can refer to it in a constant expression and the
// reference stays valid. A new role has to be added here, not only where lines are made.
inline constexpr std::string_view kTranscriptRoles[] = {"user", "assistant", "system"};

// Set role before sending: a default-built line has an empty one, which is not in
// kTranscriptRoles. Lines start as not final, so the code that closes a line must set the flag.
struct VoiceTranscript {
  std::string role;
  std::string text;
  bool final = false;
  static constexpr auto fields() {
    return std::tuple{one_of(field("role", &VoiceTranscript::role), kTranscriptRoles),
                      field("text", &VoiceTranscript::text),
                      field("final", &VoiceTranscript::final)};
  }
};

// --- media: the files the chat view shows ---------------------------------------------------

// A media file's size, type and shown name.
struct MediaFileInfo {
  static constexpr std::string_view kRecordName = "MediaFileInfo";
  // Unsigned 64-bit, so files above 4 GiB fit. A reader that keeps numbers as doubles has them
  // exact up to 2^53 bytes.
  std::uint64_t bytes = 0;
  std::string mime;
  std::string name;
  static constexpr auto fields() {
    return std::tuple{field("bytes", &MediaFileInfo::bytes), field("mime", &MediaFileInfo::mime),
                      field("name", &MediaFileInfo::name)};
  }
};

// The loopback media server's address and token.
struct MediaServerEndpoint {
  static constexpr std::string_view kRecordName = "MediaServerEndpoint";
  // The token travels beside the address and not inside it, so a reader has to combine the two
  // itself. Both start empty, and the record has no flag to say that the server is not running.
  std::string base_url;
  std::string token;
  static constexpr auto fields() {
    return std::tuple{field("baseUrl", &MediaServerEndpoint::base_url),
                      field("token", &MediaServerEndpoint::token)};
  }
};

// --- skins and wallpapers
// --------------------------------------------------------------------------

// A place the skin catalogue is read from (also the form of the stored list).
struct SkinSource {
  static constexpr std::string_view kRecordName = "SkinSource";
  std::string id;
  std::string url;
  // A source is in use unless switched off, but is official only when the code says so. A source
  // built from just an id and a url thus ends up enabled and not official.
  bool enabled = true;
  bool official = false;
  std::string label;
  // Compares all five members, so a changed label alone makes two sources differ even when id and
  // url match. To find a source in a list, compare the id instead.
  bool operator==(const SkinSource&) const = default;
  static constexpr auto fields() {
    // Since stored lists use these keys too, a renamed key would no longer match the lists already
    // saved.
    return std::tuple{field("id", &SkinSource::id), field("url", &SkinSource::url),
                      field("enabled", &SkinSource::enabled),
                      field("official", &SkinSource::official), field("label", &SkinSource::label)};
  }
};

// A pack a skin catalogue offers.
struct SkinCatalogPack {
  static constexpr std::string_view kRecordName = "SkinCatalogPack";
  std::string id;
  std::string name;
  std::string description;
  std::string author;
  std::string preview_url;
  std::string download_url;
  // Held as text, and string comparison minds letter case, so a computed digest must be written in
  // the same form before the two are compared.
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string skin;
  bool has_wallpaper = false;
  std::optional<std::string> kind;
  std::vector<std::string> tags;
  static constexpr auto fields() {
    // kind does not drop its key when empty, and tags is written even as an empty list, so each
    // pack has the same twelve keys. The kind is tied to no list of allowed words here.
    return std::tuple{field("id", &SkinCatalogPack::id),
                      field("name", &SkinCatalogPack::name),
                      field("description", &SkinCatalogPack::description),
                      field("author", &SkinCatalogPack::author),
                      field("previewUrl", &SkinCatalogPack::preview_url),
                      field("downloadUrl", &SkinCatalogPack::download_url),
                      field("sha256", &SkinCatalogPack::sha256),
                      field("bytes", &SkinCatalogPack::bytes),
                      field("skin", &SkinCatalogPack::skin),
                      field("hasWallpaper", &SkinCatalogPack::has_wallpaper),
                      field("kind", &SkinCatalogPack::kind),
                      field("tags", &SkinCatalogPack::tags)};
  }
};

// A saved skin as the presets index keeps it (also the form of the index file's rows).
struct SkinPresetEntry {
  // Has no kRecordName of its own; SkinPresetRow, which builds on it, brings one. Members added
  // here reach both the index file and the page, so a value only the page needs belongs in the
  // row.
  std::string id;
  std::string source_id;
  std::string name;
  std::string description;
  std::string author;
  // Signed, unlike the times of PetTask and PetFocus, so a comparison between the two sorts needs
  // a cast.
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string skin = "default";
  std::int32_t scrim = 100;
  bool has_wallpaper = false;
  std::optional<std::string> kind;
  std::uint64_t bytes = 0;
  std::optional<std::string> preview_rel;
  // SkinPresetRow inherits this, and there it still compares only the thirteen members of the
  // entry. Two rows that differ just in thumb_path count as equal.
  bool operator==(const SkinPresetEntry&) const = default;
  static constexpr auto fields() {
    using E = SkinPresetEntry;
    // The alias only shortens the member pointers. No optional is dropped here: a row in the index
    // has all thirteen keys, also with kind and previewRel empty.
    return std::tuple{field("id", &E::id),
                      field("sourceId", &E::source_id),
                      field("name", &E::name),
                      field("description", &E::description),
                      field("author", &E::author),
                      field("createdAt", &E::created_at),
                      field("updatedAt", &E::updated_at),
                      field("skin", &E::skin),
                      field("scrim", &E::scrim),
                      field("hasWallpaper", &E::has_wallpaper),
                      field("kind", &E::kind),
                      field("bytes", &E::bytes),
                      field("previewRel", &E::preview_rel)};
  }
};

// The entry with the files the page shows it by.
struct SkinPresetRow : SkinPresetEntry {
  static constexpr std::string_view kRecordName = "SkinPresetRow";
  std::optional<std::string> thumb_path, wallpaper_path;
  static constexpr auto fields() {
    // Hides the base's fields() and puts its own two entries after the thirteen inherited ones,
    // giving fifteen. Pointers to members of the base also work on a row, so the entry's list need
    // not be repeated, and a key added to the entry shows up here by itself.
    return std::tuple_cat(
        SkinPresetEntry::fields(),
        std::tuple{omitted_field("thumbPath", &SkinPresetRow::thumb_path),
                   omitted_field("wallpaperPath", &SkinPresetRow::wallpaper_path)});
  }
};

// Both amounts are unsigned, so compare before subtracting. With a budget of 100 and 120 bytes
// used, budget - bytes wraps to a huge number near 2^64 and not to -20.
struct SkinDataUsage {
  static constexpr std::string_view kRecordName = "SkinDataUsage";
  std::uint64_t bytes = 0;
  std::uint64_t budget = 0;
  bool has_undo = false;
  static constexpr auto fields() {
    return std::tuple{field("bytes", &SkinDataUsage::bytes),
                      field("budget", &SkinDataUsage::budget),
                      field("hasUndo", &SkinDataUsage::has_undo)};
  }
};

// Holds the usage by value, so SkinDataUsage must be defined before it. The presets and the usage
// travel together, which lets the page show both from one answer.
struct SkinPresetListing {
  static constexpr std::string_view kRecordName = "SkinPresetListing";
  std::vector<SkinPresetRow> presets;
  SkinDataUsage usage;
  static constexpr auto fields() {
    return std::tuple{field("presets", &SkinPresetListing::presets),
                      field("usage", &SkinPresetListing::usage)};
  }
};

// A written pack: the warning of a wallpaper left out, if any.
struct SkinPackExported {
  static constexpr std::string_view kRecordName = "SkinPackExported";
  std::optional<std::string> warning;
  static constexpr auto fields() {
    // The key is not dropped when there is no warning, so a reader looks at the value and not at
    // whether the key exists.
    return std::tuple{field("warning", &SkinPackExported::warning)};
  }
};

// A record with one key, not a bare string, so that more keys can be added later without changing
// the form of the answer.
struct SkinUploadBegun {
  static constexpr std::string_view kRecordName = "SkinUploadBegun";
  std::string upload_id;
  static constexpr auto fields() {
    return std::tuple{field("uploadId", &SkinUploadBegun::upload_id)};
  }
};

// The words kind may have in SkinImportPending. Those records start with an empty kind, which is
// not among them, so it must be set.
inline constexpr std::string_view kSkinImportKinds[] = {"url", "file", "official"};

// A skin import an opened link asked for, waiting for the page.
struct SkinImportPending {
  static constexpr std::string_view kRecordName = "SkinImportPending";
  std::string kind;
  // The type does not tie kind to any of these: all three can be empty, or several set. A reader
  // that picks one by kind must check that it is there.
  std::optional<std::string> href, path, id;
  static constexpr auto fields() {
    return std::tuple{one_of(field("kind", &SkinImportPending::kind), kSkinImportKinds),
                      omitted_field("href", &SkinImportPending::href),
                      omitted_field("path", &SkinImportPending::path),
                      omitted_field("id", &SkinImportPending::id)};
  }
};

// Only WallpaperLibraryItem is bound to this list. The kind of WallpaperMediaItem and of
// SkinPackWallpaper is a plain field, so a word added here does not touch them.
inline constexpr std::string_view kWallpaperKinds[] = {"image", "video"};

// kind must be set before the item is used, since its empty default is not in kWallpaperKinds.
// source has no such list and takes any string.
struct WallpaperLibraryItem {
  static constexpr std::string_view kRecordName = "WallpaperLibraryItem";
  std::string path;
  std::string name;
  std::string source;
  std::string kind;
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  static constexpr auto fields() {
    return std::tuple{field("path", &WallpaperLibraryItem::path),
                      field("name", &WallpaperLibraryItem::name),
                      field("source", &WallpaperLibraryItem::source),
                      one_of(field("kind", &WallpaperLibraryItem::kind), kWallpaperKinds),
                      field("bytes", &WallpaperLibraryItem::bytes),
                      field("modifiedMs", &WallpaperLibraryItem::modified_ms)};
  }
};

struct WallpaperFetched {
  static constexpr std::string_view kRecordName = "WallpaperFetched";
  std::string path, mime, name;
  std::uint64_t bytes = 0;
  static constexpr auto fields() {
    // The order of the tuple is its own: bytes comes before name here but after it in the struct.
    // Positional initialisation follows the struct, so the order is path, mime, name, bytes.
    return std::tuple{
        field("path", &WallpaperFetched::path), field("mime", &WallpaperFetched::mime),
        field("bytes", &WallpaperFetched::bytes), field("name", &WallpaperFetched::name)};
  }
};

// An image or video a wallpaper source found or made.
struct WallpaperMediaItem {
  static constexpr std::string_view kRecordName = "WallpaperMediaItem";
  std::string id, thumb_url, full_url, kind;
  // Empty means the source gave no size. Test before computing a ratio, and still guard against a
  // height of 0, which the type allows.
  std::optional<std::uint32_t> width, height;
  std::string source;
  std::optional<std::string> username, post_url, text_preview;
  // No count differs from a count of 0: the first drops the key, the second writes 0.
  std::optional<std::int64_t> likes;
  std::optional<std::string> local_path, prompt;
  static constexpr auto fields() {
    using M = WallpaperMediaItem;
    return std::tuple{field("id", &M::id),
                      field("thumbUrl", &M::thumb_url),
                      field("fullUrl", &M::full_url),
                      field("kind", &M::kind),
                      omitted_field("width", &M::width),
                      omitted_field("height", &M::height),
                      field("source", &M::source),
                      omitted_field("username", &M::username),
                      omitted_field("postUrl", &M::post_url),
                      omitted_field("textPreview", &M::text_preview),
                      omitted_field("likes", &M::likes),
                      omitted_field("localPath", &M::local_path),
                      omitted_field("prompt", &M::prompt)};
  }
};

// An empty items list alone does not mean failure; it may be a search without matches. Look at
// error_code for that. The type also allows items and an error together, so a reader should not
// assume that one rules out the other.
struct WallpaperMediaResult {
  static constexpr std::string_view kRecordName = "WallpaperMediaResult";
  std::vector<WallpaperMediaItem> items;
  std::optional<std::string> error_code, message;
  static constexpr auto fields() {
    return std::tuple{field("items", &WallpaperMediaResult::items),
                      omitted_field("errorCode", &WallpaperMediaResult::error_code),
                      omitted_field("message", &WallpaperMediaResult::message)};
  }
};

// A pack's wallpaper as the inspect found it.
struct SkinPackWallpaper {
  static constexpr std::string_view kRecordName = "SkinPackWallpaper";
  std::string path;
  std::string kind;
  std::string mime;
  std::string name;
  std::uint64_t bytes = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  // This record gives no shape for focus and clip, so a change to what they hold needs no change
  // here, but a reader must check what it finds. Both are left out when empty.
  std::optional<Unknown> focus;
  std::optional<Unknown> clip;
  static constexpr auto fields() {
    using W = SkinPackWallpaper;
    return std::tuple{field("path", &W::path),
                      field("kind", &W::kind),
                      field("mime", &W::mime),
                      field("name", &W::name),
                      field("bytes", &W::bytes),
                      omitted_field("width", &W::width),
                      omitted_field("height", &W::height),
                      omitted_field("focus", &W::focus),
                      omitted_field("clip", &W::clip)};
  }
};

// A skin pack read and checked, ready to be applied or saved.
struct SkinPackInspect {
  static constexpr std::string_view kRecordName = "SkinPackInspect";
  std::string id;
  std::optional<std::string> source_id;
  std::string name;
  std::string description;
  std::string author;
  std::int64_t created_at = 0;
  std::string skin;
  // Kept apart from skin, so a pack can name one skin while another is used. Neither is filled
  // from the other here, and unlike in SkinPresetEntry, skin starts empty and not as "default".
  std::string requested_skin;
  // The three levels start at 100, so a pack that does not give them reads as 100 and not as 0. No
  // range is enforced by the type.
  std::int32_t scrim = 100;
  std::int32_t composer_opacity = 100;
  std::int32_t ui_opacity = 100;
  std::optional<std::string> text_color;
  bool font_shadow = false;
  std::optional<std::string> theme_preference;
  // Held by value inside the optional, so SkinPackWallpaper has to be complete above this point.
  std::optional<SkinPackWallpaper> wallpaper;
  std::optional<std::string> preview_path;
  std::vector<std::string> warnings;
  std::string source = "file";
  static constexpr auto fields() {
    using I = SkinPackInspect;
    // All eighteen keys are kept, even with no wallpaper, text colour or preview. Inside a
    // wallpaper that is present the rule changes: its width, height, focus and clip do drop out
    // when empty.
    return std::tuple{field("id", &I::id),
                      field("sourceId", &I::source_id),
                      field("name", &I::name),
                      field("description", &I::description),
                      field("author", &I::author),
                      field("createdAt", &I::created_at),
                      field("skin", &I::skin),
                      field("requestedSkin", &I::requested_skin),
                      field("scrim", &I::scrim),
                      field("composerOpacity", &I::composer_opacity),
                      field("uiOpacity", &I::ui_opacity),
                      field("textColor", &I::text_color),
                      field("fontShadow", &I::font_shadow),
                      field("themePreference", &I::theme_preference),
                      field("wallpaper", &I::wallpaper),
                      field("previewPath", &I::preview_path),
                      field("warnings", &I::warnings),
                      field("source", &I::source)};
  }
};

// The tray's and the pet's ways into the main window.
struct TrayOpenSettings {
  std::optional<std::string> section;  // a settings page; none: the first
  static constexpr auto fields() {
    return std::tuple{omitted_field("section", &TrayOpenSettings::section)};
  }
};

// The id is not optional, unlike in NotifyClicked: this event is only of use with a chat to open,
// so the sender must fill it.
struct TrayOpenSession {
  std::string session_id;
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &TrayOpenSession::session_id)};
  }
};

}  // namespace vorrel::core::records

namespace vorrel::core::events {

// The template argument fixes the payload's type, so sender and receiver share it by using the
// same constant. The name is the text a listener must match exactly. Inline makes this one object
// for the whole program, though many sources include the header.
inline constexpr Kind<records::TrayOpenSettings> kTrayOpenSettings{
    "tray://open-settings", "a settings page chosen in the tray or the pet"};
inline constexpr Kind<records::TrayOpenSession> kTrayOpenSession{
    "tray://open-session", "a chat chosen in the tray or the pet"};

inline constexpr Kind<records::NotifyClicked> kNotifyClicked{"notify://clicked",
                                                             "a desktop notification was clicked"};
inline constexpr Kind<records::PetCursor> kPetCursor{"pet://cursor",
                                                     "the pointer around the pet window"};
inline constexpr Kind<records::PetFocus> kPetFocus{
    "pet://focus", "the focus record the main window set for the pet"};
inline constexpr Kind<records::PetPrefs> kPetPrefs{"pet://prefs", "the pet's preferences changed"};
// The payload is the list itself and not a record around it, so no tasks means an empty list. A
// receiver must expect an array here, where the other kinds carry a record.
inline constexpr Kind<std::vector<records::PetTask>> kPetTasks{
    "pet://tasks", "the task list the main window set for the pet"};
inline constexpr Kind<records::EditorsList> kEditorsUpdated{
    "editors://updated", "the list of installed editors was read again"};
inline constexpr Kind<records::VoiceAudio> kVoiceAudio{"voice://audio",
                                                       "base64 audio of the assistant's speech"};
inline constexpr Kind<records::VoiceError> kVoiceError{"voice://error",
                                                       "a voice session or tool failed"};
inline constexpr Kind<records::VoiceState> kVoiceState{"voice://state",
                                                       "the voice session's state changed"};
inline constexpr Kind<records::VoiceTool> kVoiceTool{"voice://tool",
                                                     "a voice tool started or finished"};
// The name has an underscore where the tray events have a hyphen. Names are written by hand and
// follow no rule, so copy the constant's text exactly.
inline constexpr Kind<records::VoiceToolResult> kVoiceToolResult{"voice://tool_result",
                                                                 "a voice tool's result"};
inline constexpr Kind<records::VoiceTranscript> kVoiceTranscript{
    "voice://transcript", "a line of the voice conversation"};

}  // namespace vorrel::core::events
