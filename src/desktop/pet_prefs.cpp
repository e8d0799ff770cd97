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

constexpr std::array<std::string_view, 18> kShapes = {
    "egg",    "hex",     "gem",     "blob",     "bean",     "dome",
    "arch",   "leaf",    "wedge",   "cloud",    "pebble",   "tablet",
    "shield", "capsule", "crystal", "squircle", "cylinder", "teardrop"};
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

// The sixteen keys in their order.
constexpr std::array<const char*, 16> kKeys = {"enabled",
                                               "visible",
                                               "shape",
                                               "color",
                                               "eyeColor",
                                               "expression",
                                               "sizePx",
                                               "bubblesEnabled",
                                               "progressBarEnabled",
                                               "bubbleDismissSec",
                                               "bubbleShape",
                                               "bubbleStyle",
                                               "x",
                                               "y",
                                               "overlayW",
                                               "overlayH"};

std::string fmt_bool(const Json& v) {
  return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
}

std::string kind_of(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt_bool(v);
  return v.type_name();
}

std::expected<void, std::string> read_bool(const Json& v, bool& out) {
  if (!v.is_boolean())
    return std::unexpected("invalid type: " + kind_of(v) + ", expected a boolean");
  out = v.get<bool>();
  return {};
}
std::expected<void, std::string> read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected("invalid type: " + kind_of(v) + ", expected a string");
  out = v.get<std::string>();
  return {};
}
std::expected<void, std::string> read_u32(const Json& v, std::uint32_t& out) {
  const bool whole =
      v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (whole && v.get<std::uint64_t>() <= 0xFFFFFFFFull) {
    out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return {};
  }
  if (v.is_number_integer() || v.is_number_unsigned())
    return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
  return std::unexpected("invalid type: " + kind_of(v) + ", expected u32");
}
std::expected<void, std::string> read_float(const Json& v, std::optional<double>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_number()) return std::unexpected("invalid type: " + kind_of(v) + ", expected f64");
  out = v.get<double>();
  return {};
}

std::expected<void, std::string> read_field(PetPrefs& p, std::size_t index, const Json& v) {
  switch (index) {
    case 0:
      return read_bool(v, p.enabled);
    case 1:
      return read_bool(v, p.visible);
    case 2:
      return read_text(v, p.shape);
    case 3:
      return read_text(v, p.color);
    case 4:
      return read_text(v, p.eye_color);
    case 5:
      return read_text(v, p.expression);
    case 6:
      return read_u32(v, p.size_px);
    case 7:
      return read_bool(v, p.bubbles_enabled);
    case 8:
      return read_bool(v, p.progress_bar_enabled);
    case 9:
      return read_u32(v, p.bubble_dismiss_sec);
    case 10:
      return read_text(v, p.bubble_shape);
    case 11:
      return read_text(v, p.bubble_style);
    case 12:
      return read_float(v, p.x);
    case 13:
      return read_float(v, p.y);
    case 14:
      return read_float(v, p.overlay_w);
    default:
      return read_float(v, p.overlay_h);
  }
}

// The members in order, each value written by the JSON library (floats keep their ".0").
std::vector<std::pair<const char*, std::string>> members(const PetPrefs& p) {
  std::vector<std::pair<const char*, std::string>> out;
  auto add = [&](const char* key, const Json& v) { out.emplace_back(key, v.dump()); };
  add(kKeys[0], p.enabled);
  add(kKeys[1], p.visible);
  add(kKeys[2], p.shape);
  add(kKeys[3], p.color);
  add(kKeys[4], p.eye_color);
  add(kKeys[5], p.expression);
  add(kKeys[6], p.size_px);
  add(kKeys[7], p.bubbles_enabled);
  add(kKeys[8], p.progress_bar_enabled);
  add(kKeys[9], p.bubble_dismiss_sec);
  add(kKeys[10], p.bubble_shape);
  add(kKeys[11], p.bubble_style);
  const std::optional<double>* floats[] = {&p.x, &p.y, &p.overlay_w, &p.overlay_h};
  for (std::size_t i = 0; i < 4; ++i)
    if (*floats[i]) add(kKeys[12 + i], std::isfinite(**floats[i]) ? Json(**floats[i]) : Json());
  return out;
}

std::mutex& update_mutex() {
  static std::mutex m;
  return m;
}

void note_size(const PetPrefs& p) {
  PET_SIZE_PX.store(std::max<std::uint32_t>(p.size_px, 64));
}

}  // namespace

PetPrefs PetPrefs::sanitized() const {
  PetPrefs p = *this;
  p.shape = kept_or(shape, kShapes, "hex");
  p.color = kept_or(color, kColors, "green");
  p.eye_color = eye_color == "auto" ? eye_color : kept_or(eye_color, kColors, "auto");
  p.expression = kept_or(expression, kExpressions, "neutre");
  p.size_px = size_px <= 112 ? 96 : size_px <= 143 ? 128 : 160;
  p.bubble_shape = kept_or(bubble_shape, kBubbleShapes, "round");
  p.bubble_style = kept_or(bubble_style, kBubbleStyles, "ink");
  p.bubble_dismiss_sec = std::clamp<std::uint32_t>(bubble_dismiss_sec, 3, 120);
  return p;
}

std::expected<PetPrefs, std::string> decode_pet_prefs(const Json& value) {
  PetPrefs p;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (auto it = value.find(kKeys[i]); it != value.end())
        if (auto ok = read_field(p, i, *it); !ok) return std::unexpected(ok.error());
    return p;
  }
  if (value.is_array()) {
    if (value.size() > kKeys.size())
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct PetPrefs with 16 elements");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto ok = read_field(p, i, value[i]); !ok) return std::unexpected(ok.error());
    return p;
  }
  return std::unexpected("invalid type: " + kind_of(value) + ", expected struct PetPrefs");
}

std::expected<PetPrefs, std::string> decode_pet_prefs(std::string_view text) {
  // Repeated keys of the top-level object are an error in text; the parser keeps the last.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) seen.emplace_back();
    if (event == Json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == Json::parse_event_t::key && depth == 1 && !seen.empty() &&
        !seen.back().insert(parsed.get<std::string>()).second && duplicate.empty())
      duplicate = parsed.get<std::string>();
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded()) return std::unexpected("expected value: not valid JSON");
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  return decode_pet_prefs(value);
}

std::string pet_prefs_pretty(const PetPrefs& prefs) {
  std::string out = "{\n";
  const auto all = members(prefs);
  for (std::size_t i = 0; i < all.size(); ++i)
    out += "  \"" + std::string(all[i].first) + "\": " + all[i].second +
           (i + 1 < all.size() ? ",\n" : "\n");
  return out + "}";
}

std::string pet_prefs_compact(const PetPrefs& prefs) {
  std::string out = "{";
  const auto all = members(prefs);
  for (std::size_t i = 0; i < all.size(); ++i)
    out += (i ? ",\"" : "\"") + std::string(all[i].first) + "\":" + all[i].second;
  return out + "}";
}

core::records::PetPrefs prefs_record(const PetPrefs& p) {
  auto place = [](const std::optional<double>& v) -> std::optional<std::optional<double>> {
    if (!v) return std::nullopt;
    return std::isfinite(*v) ? std::optional(*v) : std::nullopt;
  };
  return {.enabled = p.enabled,
          .visible = p.visible,
          .shape = p.shape,
          .color = p.color,
          .eye_color = p.eye_color,
          .expression = p.expression,
          .size_px = p.size_px,
          .bubbles_enabled = p.bubbles_enabled,
          .progress_bar_enabled = p.progress_bar_enabled,
          .bubble_dismiss_sec = p.bubble_dismiss_sec,
          .bubble_shape = p.bubble_shape,
          .bubble_style = p.bubble_style,
          .x = place(p.x),
          .y = place(p.y),
          .overlay_w = place(p.overlay_w),
          .overlay_h = place(p.overlay_h)};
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
  if (core::text::is_valid_utf8(text) && !core::text::trim_unicode(text).empty())
    if (auto decoded = decode_pet_prefs(std::string_view(text))) prefs = *decoded;
  prefs = prefs.sanitized();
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
  auto lock = store_lock::acquire(pet_prefs_path());
  if (!lock) return std::unexpected(lock.error());
  return store::atomic_write(pet_prefs_path(), text);
}

std::expected<PetPrefs, std::string> update_pet_prefs(
    const std::function<bool(PetPrefs&)>& change) {
  std::lock_guard lock(update_mutex());
  int read_error = 0;
  PetPrefs prefs = read_pet_prefs(&read_error);
  // Preferences that are there but cannot be read now are not replaced by defaults.
  if (read_error)
    return std::unexpected("read " + pet_prefs_path().string() + ": " +
                           core::fs::error_text(read_error));
  if (!change(prefs)) return prefs;
  if (auto saved = save_pet_prefs(prefs); !saved) return std::unexpected(saved.error());
  return prefs;
}

}  // namespace vorrel::pet_window
