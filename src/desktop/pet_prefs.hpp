#pragma once
// The desktop pet's look and its remembered place: `PetPrefs`, kept in `pet-prefs.json` in the
// data root, with its cleaning rule, its reader (never fails) and writer, and its two written
// forms (pretty for the file, compact for answers and events).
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

struct PetPrefs {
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
  std::optional<double> x, y, overlay_w, overlay_h;

  static PetPrefs defaults() { return {}; }
  PetPrefs sanitized() const;
  bool operator==(const PetPrefs&) const = default;
};

// The size of the last record read or written (at least 64); 128 before the first.
inline std::atomic<std::uint32_t> PET_SIZE_PX{128};

// The object form (keys of the record, others skipped; in text a repeated key is an error) or
// the array form (fields in order, at most sixteen).
std::expected<PetPrefs, std::string> decode_pet_prefs(std::string_view text);
std::expected<PetPrefs, std::string> decode_pet_prefs(const nlohmann::json& value);

std::string pet_prefs_pretty(const PetPrefs& prefs);
std::string pet_prefs_compact(const PetPrefs& prefs);
// The record answers and events carry (the compact form's keys and values).
core::records::PetPrefs prefs_record(const PetPrefs& prefs);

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
