#pragma once
// The desktop pet's look and its remembered place: `PetPrefs`, kept in `pet-prefs.json` in the
// data root, with its cleaning rule, its reader (never fails) and writer.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/results/desktop.hpp"

namespace vorrel::pet_window {

using PetPrefs = core::records::PetPrefs;

// The record with every word outside its set and every number outside its range put back to the
// default (the place is kept as it is).
PetPrefs sanitized(const PetPrefs& prefs);

// The size of the last record read or written (at least 64); 128 before the first.
inline std::atomic<std::uint32_t> PET_SIZE_PX{128};

// The object form (keys of the record, others skipped; in text a repeated key is an error) or
// the array form (fields in order, at most sixteen).
std::expected<PetPrefs, std::string> decode_pet_prefs(std::string_view text);
std::expected<PetPrefs, std::string> decode_pet_prefs(const nlohmann::json& value);

// The file's form: the record as answers and events carry it, indented.
std::string pet_prefs_pretty(const PetPrefs& prefs);

std::filesystem::path pet_prefs_path();
// The stored record, cleaned; the defaults for a missing, unreadable or undecodable file.
PetPrefs load_pet_prefs();
// Writes the record as it is, under the file's store lock.
std::expected<void, std::string> save_pet_prefs(const PetPrefs& prefs);
// Load, change and save as one step against every other such step of the process, so that a
// drag's save and a change of the look never undo each other. The change may refuse the write
// by answering false. Answers the record as written (or as read, when nothing was written).
std::expected<PetPrefs, std::string> update_pet_prefs(const std::function<bool(PetPrefs&)>& change);

}  // namespace vorrel::pet_window
