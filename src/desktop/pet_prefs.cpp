/*
 * Reads, cleans and writes the pet's preferences file. Loading takes the bytes through a UTF-8
 * check, the text decoder and the JSON decoder to sanitized; a failure on the way leaves the
 * defaults. update_pet_prefs holds a mutex of the process across read, change and save, and
 * save_pet_prefs takes the file's store lock inside it. Reading and saving both publish the pet's
 * size in PET_SIZE_PX. Saving does not clean the record, so a change that brings in outside values
 * has to call sanitized itself.
 */
#include "desktop/pet_prefs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::pet_window {

namespace {

using Json = nlohmann::json;

// Words are matched exactly, so case counts. The array size must follow the list: too many words
// do not compile, while too few leave empty entries that kept_or would also match.
constexpr std::array<std::string_view, 18> kShapes = {
    "egg",    "hex",     "gem",     "blob",     "bean",     "dome",
    "arch",   "leaf",    "wedge",   "cloud",    "pebble",   "tablet",
    "shield", "capsule", "crystal", "squircle", "cylinder", "teardrop"};
// Serves both the pet's color and its eye_color.
constexpr std::array<std::string_view, 12> kColors = {"red",    "cyan",   "blue",   "gray",
                                                      "black",  "white",  "brown",  "green",
                                                      "orange", "yellow", "violet", "magenta"};
constexpr std::array<std::string_view, 16> kExpressions = {
    "fier",   "blase",   "neutre",  "excite",  "hilare",  "colere",  "triste",   "confus",
    "timide", "surpris", "heureux", "effraye", "mefiant", "curieux", "attentif", "somnolent"};
constexpr std::array<std::string_view, 6> kBubbleShapes = {"round",  "cloud", "slash",
                                                           "ticket", "pill",  "card"};
constexpr std::array<std::string_view, 6> kBubbleStyles = {"ink",   "glass",  "solid",
                                                           "paper", "accent", "outline"};

template <std::size_t N>
std::string kept_or(const std::string& value, const std::array<std::string_view, N>& names,
                    std::string_view fallback) {
  return std::find(names.begin(), names.end(), value) != names.end() ? value
                                                                     : std::string(fallback);
}

// The value must already be known to be a boolean, since get throws on another type.
std::string fmt_bool(const Json& v) {
  return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
}

std::string kind_of(const Json& v) {
  if (v.is_null()) return "null";
  // Booleans are named with their value, so true given for a word reads: invalid type: boolean
  // `true`, expected a string.
  if (v.is_boolean()) return fmt_bool(v);
  return v.type_name();
}

// The overload is picked by the type of the record's member, so a field of a new type needs its
// own read_value. On an error out keeps its old value.
std::expected<void, std::string> read_value(const Json& v, bool& out) {
  if (!v.is_boolean())
    return std::unexpected("invalid type: " + kind_of(v) + ", expected a boolean");
  out = v.get<bool>();
  return {};
}
std::expected<void, std::string> read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected("invalid type: " + kind_of(v) + ", expected a string");
  out = v.get<std::string>();
  return {};
}
std::expected<void, std::string> read_value(const Json& v, std::uint32_t& out) {
  // A non-negative integer may be held as signed or unsigned, and both are taken. The sign is
  // tested before the unsigned conversion below, which would turn -1 into a huge number. A
  // fraction form such as 128.0 is not an integer here and is refused.
  const bool whole =
      v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  // 4294967295 is the largest value that passes; 4294967296 is reported as an invalid value, not
  // as a wrong type.
  if (whole && v.get<std::uint64_t>() <= 0xFFFFFFFFull) {
    out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return {};
  }
  if (v.is_number_integer() || v.is_number_unsigned())
    return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
  return std::unexpected("invalid type: " + kind_of(v) + ", expected u32");
}
std::expected<void, std::string> read_value(const Json& v, std::optional<double>& out) {
  // Null clears the number here, while the other overloads refuse it.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_number()) return std::unexpected("invalid type: " + kind_of(v) + ", expected f64");
  out = v.get<double>();
  return {};
}

// Taken from the record's own field list, so the limit of the array form follows when a field is
// added.
constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(PetPrefs::fields())>;

// Reads each field of the record, in order, from `value_of(index, key)` (null: not given).
template <class ValueOf>
std::expected<PetPrefs, std::string> read_fields(ValueOf&& value_of) {
  // Starts from the record's defaults, which stay in place for fields that are not given.
  PetPrefs p;
  std::string error;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              // The index moves on before the early return, so a missing field does not shift the
              // ones after it. The fold runs left to right and the first error is the one kept.
              const Json* v = value_of(index++, f.key);
              if (!v || !error.empty()) return;
              if (auto ok = read_value(*v, p.*(f.member)); !ok) error = ok.error();
            }(),
            ...);
      },
      PetPrefs::fields());
  if (!error.empty()) return std::unexpected(error);
  return p;
}

std::mutex& update_mutex() {
  static std::mutex m;
  return m;
}

void note_size(const PetPrefs& p) {
  // The floor of 64 applies to the published size only; the record itself is not changed.
  PET_SIZE_PX.store(std::max<std::uint32_t>(p.size_px, 64));
}

}  // namespace

PetPrefs sanitized(const PetPrefs& prefs) {
  // A default-built record supplies the fallback words, so the defaults are not repeated here.
  static const PetPrefs fallback;
  PetPrefs p = prefs;
  p.shape = kept_or(prefs.shape, kShapes, fallback.shape);
  p.color = kept_or(prefs.color, kColors, fallback.color);
  p.eye_color = kept_or(prefs.eye_color, kColors, fallback.eye_color);
  p.expression = kept_or(prefs.expression, kExpressions, fallback.expression);
  // Snaps to one of three sizes: up to 112 gives 96, 113 to 143 gives 128, and 144 or more gives
  // 160.
  p.size_px = prefs.size_px <= 112 ? 96 : prefs.size_px <= 143 ? 128 : 160;
  p.bubble_shape = kept_or(prefs.bubble_shape, kBubbleShapes, fallback.bubble_shape);
  p.bubble_style = kept_or(prefs.bubble_style, kBubbleStyles, fallback.bubble_style);
  // Moved to the nearest bound rather than back to the default: 0 becomes 3 and 500 becomes 120.
  p.bubble_dismiss_sec = std::clamp<std::uint32_t>(prefs.bubble_dismiss_sec, 3, 120);
  return p;
}

std::expected<PetPrefs, std::string> decode_pet_prefs(const Json& value) {
  if (value.is_object())
    return read_fields([&](std::size_t, std::string_view key) -> const Json* {
      // The pointer leads into value, which outlives the read. Keys are looked up by field name,
      // so unknown ones are simply not visited.
      const auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    });
  if (value.is_array()) {
    // A shorter array is accepted, and the fields past its end keep their defaults; a longer one
    // is an error.
    if (value.size() > kFieldCount)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct PetPrefs with " + std::to_string(kFieldCount) +
                             " elements");
    return read_fields([&](std::size_t index, std::string_view) -> const Json* {
      return index < value.size() ? &value[index] : nullptr;
    });
  }
  return std::unexpected("invalid type: " + kind_of(value) + ", expected struct PetPrefs");
}

std::expected<PetPrefs, std::string> decode_pet_prefs(std::string_view text) {
  // Repeated keys of the top-level object are an error in text; the parser keeps the last.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  // Each object pushes a key set at its start and pops it at its end, so at depth 1 seen.back()
  // belongs to the top-level object. Keys of nested objects lie deeper and are not checked. Only
  // the first repeated key is remembered for the message.
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) seen.emplace_back();
    if (event == Json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == Json::parse_event_t::key && depth == 1 && !seen.empty() &&
        !seen.back().insert(parsed.get<std::string>()).second && duplicate.empty())
      duplicate = parsed.get<std::string>();
    // Keeps the parsed value; false would make the parser drop it from the result.
    return true;
  };
  // The last argument turns exceptions off, so broken text comes back as a discarded value.
  Json value = Json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded()) return std::unexpected("expected value: not valid JSON");
  // Tested after validity, so broken text with a repeated key is reported as invalid JSON. A
  // repeated key counts even when the record has no such field.
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  return decode_pet_prefs(value);
}

std::string pet_prefs_pretty(const PetPrefs& prefs) {
  return core::records::to_json(prefs).dump(2);
}

std::filesystem::path pet_prefs_path() {
  return store::app_data_root() / "pet-prefs.json";
}

namespace {

// The stored preferences: defaults for a missing, unreadable or damaged file; the read error
// when `read_error` is given and the file is there but cannot be read.
PetPrefs read_pet_prefs(int* read_error) {
  (void)store::ensure_data_dirs();
  PetPrefs prefs;
  auto bytes = core::fs::read_file_or_empty(pet_prefs_path());
  if (!bytes && read_error) *read_error = bytes.error();
  const std::string text = bytes ? std::move(*bytes) : std::string();
  // One field of the wrong type rejects the whole record and leaves the defaults, whereas an
  // unknown word in a proper string is mended by sanitized below.
  if (core::text::is_valid_utf8(text) && !core::text::trim_unicode(text).empty())
    if (auto decoded = decode_pet_prefs(std::string_view(text))) prefs = *decoded;
  prefs = sanitized(prefs);
  // Comes after the cleaning, so the size published from a read is 96, 128 or 160.
  note_size(prefs);
  return prefs;
}

}  // namespace

PetPrefs load_pet_prefs() {
  return read_pet_prefs(nullptr);
}

std::expected<void, std::string> save_pet_prefs(const PetPrefs& prefs) {
  (void)store::ensure_data_dirs();
  note_size(prefs);
  const std::string text = pet_prefs_pretty(prefs);
  // The lock object lives until the function returns, so the write below happens under it. Without
  // the lock nothing is written.
  auto lock = store_lock::acquire(pet_prefs_path());
  if (!lock) return std::unexpected(lock.error());
  return store::atomic_write(pet_prefs_path(), text);
}

std::expected<PetPrefs, std::string> update_pet_prefs(
    const std::function<bool(PetPrefs&)>& change) {
  // The mutex is not recursive and stays held while change runs, so change must not call
  // update_pet_prefs itself.
  std::lock_guard lock(update_mutex());
  int read_error = 0;
  PetPrefs prefs = read_pet_prefs(&read_error);
  // Preferences that are there but cannot be read now are not replaced by defaults.
  if (read_error)
    return std::unexpected("read " + pet_prefs_path().string() + ": " +
                           core::fs::error_text(read_error));
  if (!change(prefs)) return prefs;
  // The store lock is taken inside the mutex; code needing both should keep that order to avoid a
  // deadlock.
  if (auto saved = save_pet_prefs(prefs); !saved) return std::unexpected(saved.error());
  return prefs;
}

}  // namespace vorrel::pet_window
