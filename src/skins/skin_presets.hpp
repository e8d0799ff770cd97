#pragma once
// The preset library: saved skins as unpacked pack folders under `skin-presets`, listed in
// `index.json` in display order. Every change of the list loads, changes and saves it under one
// process-wide lock, so concurrent saves, renames and deletes never lose one another's change.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/desktop.hpp"

namespace vorrel::skin_presets {

template <class T>
using Outcome = std::expected<T, std::string>;

inline constexpr std::size_t kMaxPresets = 50;
inline constexpr std::string_view kUndoId = "before-last-apply";

// One preset's summary; its JSON keys keep this order.
using PresetIndexEntry = core::records::SkinPresetEntry;

nlohmann::ordered_json entry_to_json(const PresetIndexEntry& e);
// The index file's text: two-space indentation, keys in table order, no final newline.
std::string index_text(const std::vector<PresetIndexEntry>& entries);
// The entries of an index text, or nothing when it is not a valid schema-1 index (strict: no
// duplicate keys, required keys typed, nothing after the value).
std::optional<std::vector<PresetIndexEntry>> parse_index(std::string_view text);

// The list in display order; a missing or damaged index is rebuilt from the folders and written.
std::vector<PresetIndexEntry> load_index();
Outcome<void> save_index(const std::vector<PresetIndexEntry>& entries);
std::vector<PresetIndexEntry> scan_preset_dirs();
Outcome<PresetIndexEntry> entry_from_dir(const std::filesystem::path& folder, std::string id);

// Copies every entry of `from` below `to` (made with its parents): the bytes copied, or
// "not_found: ..." / "invalid_pack: ...". Links are copied as links, never followed.
std::expected<std::uint64_t, std::string> copy_tree(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

// A pack folder `.staging/upload/pack-<uuid>` made of a manifest and the staged upload (claimed
// when `staging_id` is not empty). The caller removes both folders.
struct UploadPack {
  std::filesystem::path pack;
  std::optional<std::filesystem::path> staging;
};
Outcome<UploadPack> build_pack_from_upload(std::string_view staging_id, nlohmann::json manifest);

// Strict JSON: a discarded value for a parse error or a key that occurs twice in one object.
nlohmann::json parse_without_duplicates(std::string_view text);

// `s` without Unicode white space at both ends; `count` is its length in code points.
std::string trim_unicode(std::string_view s, std::size_t& count);

// ---- the operations behind the commands ----

// {"presets": [...], "usage": {...}}
core::records::SkinPresetListing list();
Outcome<PresetIndexEntry> rename(std::string_view id, std::string_view name);
Outcome<void> remove(std::string_view id);
Outcome<PresetIndexEntry> save_preset_from_folder(const std::filesystem::path& folder);
Outcome<PresetIndexEntry> save_from_inspect(std::string_view inspect_id);
Outcome<PresetIndexEntry> save_from_upload(std::string_view staging_id, nlohmann::json manifest);
Outcome<PresetIndexEntry> replace_from_upload(std::string_view id, std::string_view staging_id,
                                              nlohmann::json manifest);
// The preset (or the undo snapshot) as a library-backed inspection, as the page reads one.
Outcome<core::records::SkinPackInspect> materialize(std::string_view id);
// Writes the preset as a pack at `dest`: the bake's notice or none.
Outcome<std::optional<std::string>> export_preset(std::string_view id,
                                                  const std::filesystem::path& dest);

// Start-up: empties the staging folders (inspections, uploads, presets and replacements being
// written when the last run ended) and the undo snapshot's upload folders, and puts back a preset
// whose replace was cut short. Only before any skin operation runs: everything in staging then
// belongs to a dead process.
void sweep_staging();

// Replaces the move of a replaced preset's new folder into place (tests of the failure path).
using RenameHook = bool (*)(const std::filesystem::path& from, const std::filesystem::path& to);
void set_replace_rename_for_tests(RenameHook hook);

}  // namespace vorrel::skin_presets
