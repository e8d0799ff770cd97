/*
 * Turns the main window's geometry and flags into the "main" member of a JSON file and back.
 * Reading goes from the file's path to its whole text and then to the parser, which gives a usable
 * state or nothing. Saving asks the shell for the window, scales its values and merges them into
 * the document already on disk, so that the other members survive.
 */
#include "platform/window_state.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/fs.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform::window_state {

namespace {

using Json = nlohmann::json;

// A negative, fractional or non-numeric value gives nothing. A value over 32 bits keeps its low 32
// bits, so 4294967297 reads as 1.
std::optional<std::uint32_t> unsigned_field(const Json& j) {
  if (j.is_number_unsigned()) return static_cast<std::uint32_t>(j.get<std::uint64_t>());
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(j.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int32_t> signed_field(const Json& j) {
  // The parser stores -5 as signed and 5 as unsigned, and is_number_integer is true for both, so
  // the second test keeps this branch to signed values.
  if (j.is_number_integer() && !j.is_number_unsigned())
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(j.get<std::int64_t>()));
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> file_path(const std::string& identifier) {
  auto base = paths::user_config_dir();
  if (!base) return std::nullopt;
  return *base / identifier / ".window-state.json";
}

std::optional<SavedWindowState> parse_main(const std::string& text) {
  auto doc = Json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("main") || !doc["main"].is_object()) return std::nullopt;
  const auto& m = doc["main"];
  // Indexing a const object by an absent key is undefined, so a missing key yields a shared null,
  // which the field readers refuse just like a wrong type.
  auto get = [&](const char* key) -> const Json& {
    static const Json null;
    return m.contains(key) ? m[key] : null;
  };
  auto w = unsigned_field(get("width")), h = unsigned_field(get("height"));
  auto x = signed_field(get("x")), y = signed_field(get("y"));
  // Size and position are required and neither side may be zero; the fields after this have
  // fallbacks.
  if (!w || !h || !x || !y || *w == 0 || *h == 0) return std::nullopt;
  SavedWindowState s;
  s.width = *w;
  s.height = *h;
  s.x = *x;
  s.y = *y;
  s.prev_x = signed_field(get("prev_x")).value_or(*x);
  s.prev_y = signed_field(get("prev_y")).value_or(*y);
  s.maximized = get("maximized").is_boolean() && get("maximized").get<bool>();
  s.fullscreen = get("fullscreen").is_boolean() && get("fullscreen").get<bool>();
  return s;
}

std::optional<SavedWindowState> read_main(const std::string& identifier) {
  auto path = file_path(identifier);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parse_main(text.str());
}

std::expected<void, std::string> save(Shell& shell) {
  auto path = file_path(shell.context().identifier);
  if (!path) return std::unexpected("no home folder");
  auto w = shell.window("main");
  if (!w) return std::unexpected("window not found: main");
  const double scale = shell.scale_factor("main").value_or(1.0);
  Json doc = Json::object();
  {
    // The file also holds other windows' states: one that cannot be read is not replaced.
    auto bytes = core::fs::read_file_or_empty(*path);
    if (!bytes)
      return std::unexpected("read " + path->string() + ": " + core::fs::error_text(bytes.error()));
    // Readable text that is not a JSON object, an empty file included, leaves doc as the empty
    // object.
    auto old = Json::parse(*bytes, nullptr, false);
    if (old.is_object()) doc = old;
  }
  // Scales to physical pixels and rounds: at scale 1.25 a width of 801 gives 1001.25, stored as
  // 1001.
  auto px = [&](double v) { return static_cast<std::int64_t>(std::llround(v * scale)); };
  // Indexing adds a null "main" when there is none, hence the is_object tests. Both earlier
  // positions are copied out before m is overwritten.
  auto& m = doc["main"];
  const auto prev_x = m.is_object() && m.contains("prev_x") ? m["prev_x"] : Json(px(w->x));
  const auto prev_y = m.is_object() && m.contains("prev_y") ? m["prev_y"] : Json(px(w->y));
  // While the window is maximised, prev_x and prev_y carry over the stored values, so the position
  // from before maximising is not lost.
  m = {{"width", px(w->width)},
       {"height", px(w->height)},
       {"x", px(w->x)},
       {"y", px(w->y)},
       {"prev_x", w->maximized ? prev_x : Json(px(w->x))},
       {"prev_y", w->maximized ? prev_y : Json(px(w->y))},
       {"maximized", w->maximized},
       {"visible", w->visible},
       {"decorated", true},
       {"fullscreen", w->fullscreen}};
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (auto written = core::fs::atomic_write(*path, doc.dump()); !written)
    return std::unexpected("cannot write " + path->string() + ": " +
                           core::fs::error_text(written.error().code));
  return {};
}

}  // namespace vorrel::platform::window_state
