/*
 * Runs the desktop pet's overlay window and the state around it. JSON pushed by the pet page
 * passes through the table-driven decoders, becomes typed records, and is kept in mutex-guarded
 * stores that the window code reads back. Showing and hiding take one lock, update the
 * preferences, and do the window work on the shell's main thread. The first build also starts a
 * cursor loop, which queues ticks to the main thread; each tick compares the cursor with the
 * stored hit geometry, switches click-through, and reports the cursor offset to the page. Atomic
 * flags such as PET_SHOWN connect these paths, so the order in which they change matters.
 */
#include "desktop/pet_window.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "desktop/tray_i18n.hpp"
#include "settings/file.hpp"

namespace vorrel::pet_window {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
constexpr std::string_view kLogTarget = "vorrel_app_lib::pet_window";

// Serialises ensure_pet_window and hide_pet_window. Both hold it while they wait for the main
// thread, so work queued there must not take it: the waiting thread would never get its answer.
// The mutex is not recursive either.
std::mutex pet_window_lock;

// Each value has its own mutex, so a push of tasks doesn't hold up a tick reading the chrome. No
// function here holds two of them at once, which leaves no lock order to keep.
struct Stores {
  std::mutex focus_mutex;
  std::optional<core::records::PetFocus> focus;
  std::mutex tasks_mutex;
  std::vector<core::records::PetTask> tasks;
  std::mutex chrome_mutex;
  PetHitChrome chrome;
};
Stores& stores() {
  // Allocated once and never deleted, so a thread still running while static objects are destroyed
  // at exit finds the mutexes intact.
  static Stores* s = new Stores();
  return *s;
}

// --- decoding of the page's records ---------------------------------------------------------

enum class FieldType { Text, OptText, U32, U64, Bool, F32, F64 };
// `required` only concerns a missing field. One that is present must still match its type: null is
// accepted for OptText alone.
struct FieldSpec {
  const char* key;
  FieldType type;
  bool required;
};

// Words a value for the error texts, for example "integer `-2`" or "floating point `3.5`". The
// float test has to precede the general number test, which is true for floats as well. Arrays and
// objects end at the bare type name.
std::string found(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_number()) return "integer `" + v.dump() + "`";
  return v.type_name();
}

// Checks one present value against its declared type and answers it in the form to be written.
// Nothing is coerced across types: the string "5" is no U32, and neither is 5.0.
std::expected<OJson, std::string> read_value(const FieldSpec& f, const Json& v) {
  switch (f.type) {
    case FieldType::Text:
      if (!v.is_string())
        return std::unexpected("invalid type: " + found(v) + ", expected a string");
      return OJson(v.get<std::string>());
    case FieldType::OptText:
      if (v.is_null()) return OJson();
      if (!v.is_string())
        return std::unexpected("invalid type: " + found(v) + ", expected a string");
      return OJson(v.get<std::string>());
    case FieldType::Bool:
      if (!v.is_boolean())
        return std::unexpected("invalid type: " + found(v) + ", expected a boolean");
      return OJson(v.get<bool>());
    case FieldType::U32:
    case FieldType::U64: {
      const bool narrow = f.type == FieldType::U32;
      // A non-negative integer may be held as signed or unsigned, depending on how the JSON value
      // was made, so both count. Testing unsigned first keeps values above the int64 range away
      // from the signed conversion.
      const bool whole =
          v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
      // For U32, 4294967295 passes and 4294967296 falls through to "invalid value", as -1 does. A
      // float or a string reaches the "invalid type" answer further down.
      if (whole && (!narrow || v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()))
        return OJson(v.get<std::uint64_t>());
      if (v.is_number_integer() || v.is_number_unsigned())
        return std::unexpected("invalid value: " + found(v) + ", expected " +
                               (narrow ? "u32" : "u64"));
      return std::unexpected("invalid type: " + found(v) + ", expected " +
                             (narrow ? "u32" : "u64"));
    }
    case FieldType::F32: {
      if (!v.is_number()) return std::unexpected("invalid type: " + found(v) + ", expected f32");
      const float narrowed = static_cast<float>(v.get<double>());
      // A double beyond float's range, such as 1e39, becomes infinite here and is written as null
      // instead of failing the whole record; progress_at later reads that null as NaN. In-range
      // values keep float precision, so 0.1 is written as about 0.100000001.
      if (!std::isfinite(narrowed)) return OJson();
      return OJson(narrowed);
    }
    case FieldType::F64:
      if (!v.is_number()) return std::unexpected("invalid type: " + found(v) + ", expected f64");
      return OJson(v.get<double>());
  }
  return std::unexpected("unknown field");
}

// Stands in for an optional field that is missing. The number kinds are kept apart on purpose of
// the written form: an integer default prints as 0, a float default as 0.0.
OJson default_of(const FieldSpec& f) {
  switch (f.type) {
    case FieldType::Text:
      return "";
    case FieldType::OptText:
      return nullptr;
    case FieldType::Bool:
      return false;
    case FieldType::U32:
    case FieldType::U64:
      return 0;
    case FieldType::F32:
      return 0.0f;
    case FieldType::F64:
      return 0.0;
  }
  return nullptr;
}

template <std::size_t N>
std::expected<OJson, std::string> decode_record(const Json& value, const FieldSpec (&fields)[N],
                                                const char* name) {
  // The loops below walk the table, not the input, and an ordered object keeps insertion order.
  // The written keys therefore follow the table however the page ordered them, and keys the table
  // doesn't know are ignored.
  OJson out = OJson::object();
  auto put = [&](const FieldSpec& f, OJson v) {
    if (f.type == FieldType::OptText && v.is_null()) return;  // absent texts are left out
    out[f.key] = std::move(v);
  };
  // Object form: fields are matched by key. The first fault in table order ends the decoding, so a
  // caller gets either a complete record or one reason.
  if (value.is_object()) {
    for (const auto& f : fields) {
      auto it = value.find(f.key);
      if (it == value.end()) {
        if (f.required) return std::unexpected(std::string("missing field `") + f.key + "`");
        put(f, default_of(f));
        continue;
      }
      auto v = read_value(f, *it);
      if (!v) return std::unexpected(v.error());
      put(f, std::move(*v));
    }
    return out;
  }
  // Array form: fields are matched by position. A short array is filled with defaults while the
  // missing fields are optional, so ["idle"] decodes as a focus with kind "idle", rank 0,
  // updatedAt 0 and composing false. An empty one fails at the first required field.
  if (value.is_array()) {
    // Extra elements have no field to go to, so eight values for the seven focus fields are an
    // error, unlike unknown keys in an object.
    if (value.size() > N)
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             name + " with " + std::to_string(N) + " elements");
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= value.size()) {
        if (fields[i].required)
          return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                                 name);
        put(fields[i], default_of(fields[i]));
        continue;
      }
      auto v = read_value(fields[i], value[i]);
      if (!v) return std::unexpected(v.error());
      put(fields[i], std::move(*v));
    }
    return out;
  }
  return std::unexpected("invalid type: " + found(value) + ", expected struct " + name);
}

// The order of a table is both the written key order and the positions of the array form, so
// moving an entry changes both. The keys must also match those that focus_record reads.
constexpr FieldSpec kFocusFields[] = {
    {"kind", FieldType::Text, true},      {"sessionId", FieldType::OptText, false},
    {"title", FieldType::OptText, false}, {"toolTitle", FieldType::OptText, false},
    {"rank", FieldType::U32, false},      {"updatedAt", FieldType::U64, false},
    {"composing", FieldType::Bool, false}};
// Only sessionId has to be present. A missing kind or phase becomes an empty string and is still
// written, while a missing title, snippet or toolTitle is left out.
constexpr FieldSpec kTaskFields[] = {
    {"sessionId", FieldType::Text, true},   {"title", FieldType::OptText, false},
    {"snippet", FieldType::OptText, false}, {"toolTitle", FieldType::OptText, false},
    {"kind", FieldType::Text, false},       {"phase", FieldType::Text, false},
    {"progress", FieldType::F32, false},    {"updatedAt", FieldType::U64, false}};
// Without a bubble the six optional numbers become 0.0, and cursor_tick takes a bubble of zero
// width or height as none.
constexpr FieldSpec kChromeFields[] = {
    {"markCx", FieldType::F64, true},   {"markCy", FieldType::F64, true},
    {"markR", FieldType::F64, true},    {"bubbleX", FieldType::F64, false},
    {"bubbleY", FieldType::F64, false}, {"bubbleW", FieldType::F64, false},
    {"bubbleH", FieldType::F64, false}, {"windowW", FieldType::F64, false},
    {"windowH", FieldType::F64, false}};

platform::Shell* shell_of(App& app) {
  return platform::shell_of(app);
}

}  // namespace

// --- stores -----------------------------------------------------------------------------------

void store_focus(core::records::PetFocus focus) {
  std::lock_guard lock(stores().focus_mutex);
  stores().focus = std::move(focus);
}
std::optional<core::records::PetFocus> stored_focus() {
  std::lock_guard lock(stores().focus_mutex);
  // The copy is made while the lock is still held, so the caller's record can't change under a
  // later push.
  return stores().focus;
}
void store_tasks(std::vector<core::records::PetTask> tasks) {
  std::lock_guard lock(stores().tasks_mutex);
  stores().tasks = std::move(tasks);
}
std::vector<core::records::PetTask> stored_tasks() {
  std::lock_guard lock(stores().tasks_mutex);
  return stores().tasks;
}
// Looks at the list under its lock without copying it, since pet_window_size needs no more than
// this answer.
bool has_tasks() {
  std::lock_guard lock(stores().tasks_mutex);
  return !stores().tasks.empty();
}

PetHitChrome store_hit_chrome(const PetHitChrome& in) {
  // The floor of 64 keeps the limits usable for a very small pet. For size 100 they are 62.4 for
  // the mark radius (100 × 0.52 × 1.2), 452 for the bubble width and 462 for its height. The last
  // two equal the full window size that pet_window_size gives, so a bubble can't claim more than
  // the window.
  const double s = std::max<double>(PET_SIZE_PX.load(), 64);
  PetHitChrome c = in;
  c.mark_r = std::min(std::max(in.mark_r, 0.0), s * 0.52 * 1.2);
  c.bubble_w = std::min(std::max(in.bubble_w, 0.0), s + 352);
  c.bubble_h = std::min(std::max(in.bubble_h, 0.0), s + 362);
  c.window_w = std::max(in.window_w, 0.0);
  c.window_h = std::max(in.window_h, 0.0);
  // A positive mark radius or bubble width is enough. When both are zero the chrome stays inactive
  // and cursor_tick uses its own circle instead.
  c.active = in.mark_r > 0 || in.bubble_w > 0;
  std::lock_guard lock(stores().chrome_mutex);
  stores().chrome = c;
  return c;
}
PetHitChrome stored_hit_chrome() {
  std::lock_guard lock(stores().chrome_mutex);
  return stores().chrome;
}

std::expected<OJson, std::string> decode_focus(const Json& value) {
  return decode_record(value, kFocusFields, "PetFocusPayload");
}

// One element that doesn't decode fails the whole list, so a push is never kept in part. An empty
// array is valid and gives an empty list.
std::expected<OJson, std::string> decode_tasks(const Json& value) {
  if (!value.is_array())
    return std::unexpected("invalid type: " + found(value) + ", expected a sequence");
  OJson out = OJson::array();
  for (const auto& element : value) {
    auto task = decode_record(element, kTaskFields, "PetTaskPayload");
    if (!task) return std::unexpected(task.error());
    out.push_back(std::move(*task));
  }
  return out;
}

namespace {

// The decoder leaves absent texts out of the record, so a missing key is normal here and becomes
// an empty optional.
std::optional<std::string> text_at(const OJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number the decoder wrote as null (too large for its type) stays one the page reads as null.
float progress_at(const OJson& j) {
  const auto& v = j["progress"];
  return v.is_number() ? v.get<float>() : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

// Takes only what decode_focus answered. Indexing a const JSON object requires the key to exist,
// and the decoder guarantees that for kind, rank, updatedAt and composing; the three texts may be
// missing and go through text_at.
core::records::PetFocus focus_record(const OJson& j) {
  return {.kind = j["kind"],
          .session_id = text_at(j, "sessionId"),
          .title = text_at(j, "title"),
          .tool_title = text_at(j, "toolTitle"),
          .rank = j["rank"],
          .updated_at = j["updatedAt"],
          .composing = j["composing"]};
}

// Has the same precondition, with decode_tasks as the source. The order of the tasks is kept.
std::vector<core::records::PetTask> task_records(const OJson& decoded) {
  std::vector<core::records::PetTask> out;
  for (const auto& j : decoded)
    out.push_back({.session_id = j["sessionId"],
                   .title = text_at(j, "title"),
                   .snippet = text_at(j, "snippet"),
                   .tool_title = text_at(j, "toolTitle"),
                   .kind = j["kind"],
                   .phase = j["phase"],
                   .progress = progress_at(j),
                   .updated_at = j["updatedAt"]});
  return out;
}

std::expected<PetHitChrome, std::string> decode_hit_chrome(const Json& value) {
  auto r = decode_record(value, kChromeFields, "PetHitChromeIn");
  if (!r) return std::unexpected(r.error());
  const OJson& j = *r;
  // The values are positional and follow the member order of PetHitChrome. `active` is false at
  // this point because store_hit_chrome works it out, so the geometry takes effect only after it
  // has been stored.
  return PetHitChrome{j["markCx"],  j["markCy"],  j["markR"],   j["bubbleX"], j["bubbleY"],
                      j["bubbleW"], j["bubbleH"], j["windowW"], j["windowH"], false};
}

// --- policy, size, place ----------------------------------------------------------------------

bool is_wayland_session() {
  // An unset variable reads as empty text and surrounding blanks are dropped, so a value of spaces
  // counts as unset.
  auto env = [](const char* name) -> std::string {
    auto v = core::text::env_utf8(name);
    return v ? std::string(core::text::trim_unicode(*v)) : std::string();
  };
  // An explicit backend outranks the display variable: GDK_BACKEND=x11 answers false even with
  // WAYLAND_DISPLAY set. Other values, including a list such as "x11,wayland", leave the choice to
  // WAYLAND_DISPLAY.
  const std::string backend = core::text::ascii_lower(env("GDK_BACKEND"));
  if (backend == "wayland") return true;
  if (backend == "x11") return false;
  return !env("WAYLAND_DISPLAY").empty();
}

core::records::PetOverlayPolicy overlay_policy() {
  const bool wayland = is_wayland_session();
  return {.compact_idle = wayland, .cursor_click_through = !wayland};
}

std::pair<double, double> pet_window_size(std::uint32_t size_px, bool bubbles_enabled) {
  const double s = size_px;
  // The compact size is tested first and so applies with bubbles switched off too. An open menu,
  // or tasks with bubbles enabled, rule it out. For a pet of 120 the three results are 136 × 144,
  // 216 × 216 and 472 × 482.
  if (is_wayland_session() && !PET_MENU_OPEN.load() && !(bubbles_enabled && has_tasks()))
    return {s + 16, s + 24};
  if (!bubbles_enabled) return {s + 96, s + 96};
  return {s + 352, s + 362};
}

std::optional<std::pair<double, double>> resolve_pet_position(
    const PetPrefs& prefs, double w, double h, const std::vector<platform::Monitor>& monitors) {
  // Without a complete, finite saved place there is nothing to restore, and the caller decides:
  // build_pet_window centres the window, ensure_pet_window leaves it where it is.
  if (!prefs.x || !prefs.y || !std::isfinite(*prefs.x) || !std::isfinite(*prefs.y))
    return std::nullopt;
  double x = *prefs.x, y = *prefs.y;
  if (prefs.overlay_w && prefs.overlay_h && std::isfinite(*prefs.overlay_w) &&
      std::isfinite(*prefs.overlay_h) && *prefs.overlay_w > 0 && *prefs.overlay_h > 0) {
    // Half the change in width and all of the change in height go into the corner, which keeps the
    // bottom centre fixed. A 472 × 482 window saved at (1000, 500) and now 136 × 144 moves to
    // (1168, 838): the bottom edge stays at 982 and the middle at 1236.
    x += (*prefs.overlay_w - w) * 0.5;
    y += *prefs.overlay_h - h;
  }
  struct Area {
    double x, y, w, h;
  };
  auto logical = [](const platform::Monitor& m) {
    // Work areas are divided by the monitor's scale to match the logical window place, so a width
    // of 2880 at scale 2 counts as 1440. The lower bound keeps a scale of zero from dividing.
    const double f = std::max(m.scale, 0.1);
    return Area{m.work_area.x / f, m.work_area.y / f, m.work_area.width / f,
                m.work_area.height / f};
  };
  for (const auto& m : monitors) {
    const Area a = logical(m);
    // These are the overlap's width and height, negative when the two lie apart. Each monitor has
    // to reach 48 by itself; 30 on one and 30 on its neighbour don't add up.
    const double ox = std::min(a.x + a.w, x + w) - std::max(a.x, x);
    const double oy = std::min(a.y + a.h, y + h) - std::max(a.y, y);
    if (ox >= 48 && oy >= 48) return std::pair{x, y};
  }
  // With no monitor reported, an assumed area of 1280 × 800 places a 472 × 482 window at (784,
  // 294). A window larger than the area gets the area's top-left corner, since the lower bounds
  // win.
  const Area f = monitors.empty() ? Area{0, 0, 1280, 800} : logical(monitors.front());
  auto clamp_min = [](double v, double lo) { return std::isnan(v) ? v : std::max(v, lo); };
  return std::pair{clamp_min(f.x + f.w - w - 24, f.x), clamp_min(f.y + f.h - h - 24, f.y)};
}

std::string pet_boot_script(const PetPrefs& p) {
  const auto language = tray_i18n::resolve_ui_language(store::load_settings().locale);
  Json boot = {{"bubbleDismissSec", p.bubble_dismiss_sec},
               {"bubbleShape", p.bubble_shape},
               {"bubbleStyle", p.bubble_style},
               {"bubblesEnabled", p.bubbles_enabled},
               {"color", p.color},
               {"expression", p.expression},
               {"eyeColor", p.eye_color},
               {"progressBarEnabled", p.progress_bar_enabled},
               {"shape", p.shape},
               {"sizePx", p.size_px}};
  // Strings enter the script only as quoted JSON, so a quote in a preference can't end the literal
  // early. The `replace` handler substitutes invalid UTF-8, where the default handler of dump
  // would throw.
  return "(function(){try{"
         "document.documentElement.setAttribute('data-pet-shell','1');"
         "var s=document.createElement('style');s.setAttribute('data-pet-boot','1');"
         "s.textContent='html,html[data-theme],body,#root,.boot-gate{background:transparent!"
         "important;background-image:none!important;background-color:transparent!important;} "
         ".boot-gate{display:none!important;visibility:hidden!important;opacity:0!important;}';"
         "document.documentElement.appendChild(s);"
         "window.__VORREL_PET_BOOT__=" +
         boot.dump(-1, ' ', false, Json::error_handler_t::replace) +
         ";"
         "window.__VORREL_BOOT_LOCALE__=" +
         core::json_quoted(tray_i18n::code(language)) +
         ";"
         "window.__VORREL_BOOT_OS_LANG__=" +
         core::json_quoted(tray_i18n::detect_system_locale()) +
         ";"
         "if(document.documentElement)document.documentElement.setAttribute('lang'," +
         core::json_quoted(tray_i18n::html_lang(language)) + ");}catch(e){}})();";
}

// --- the window -------------------------------------------------------------------------------

void make_window_non_activating(platform::Shell& shell) {
  // Does nothing before the window is built, so callers needn't check. It is called again after
  // each successful show and from the delayed passes of reapply_overlay_traits.
  if (!shell.window(kLabel)) return;
  (void)shell.set_traits(kLabel, platform::WindowTraits{.always_on_top = true,
                                                        .skip_taskbar = true,
                                                        .focusable = false,
                                                        .resizable = false,
                                                        .shadow = false});
  // On Wayland cursor_tick returns before it touches click-through, so the window is made to
  // accept input here.
  if (is_wayland_session()) (void)shell.set_ignore_cursor_events(kLabel, false);
}

void refocus_main_window(App& app) {
  auto* shell = shell_of(app);
  // Focus goes back only to a main window that is already on screen; a hidden or minimised one is
  // left alone.
  if (!shell || !shell->window(kLabel)) return;
  auto main = shell->window("main");
  if (!main || !main->visible || main->minimized) return;
  (void)shell->set_focus("main");
}

bool pet_is_visible(App& app) {
  // Asks the shell for the real state. PET_SHOWN records the wish to show the window and can be
  // true a little earlier.
  auto* shell = shell_of(app);
  if (!shell) return false;
  auto w = shell->window(kLabel);
  return w && w->visible;
}

void emit_prefs(App& app, const PetPrefs& prefs) {
  app.emitter().emit(core::events::kPetPrefs, prefs);
}

void save_window_geometry(App& app) {
  auto* shell = shell_of(app);
  if (!shell) return;
  auto w = shell->window(kLabel);
  // A hidden window isn't measured, so hide_pet_window has to save before it hides.
  if (!w || !w->visible) return;
  // The shell's model is logical; the stored place is the outer corner in logical pixels.
  const double lx = w->x, ly = w->y;
  if (!std::isfinite(lx) || !std::isfinite(ly)) return;
  (void)update_pet_prefs([&](PetPrefs& p) {
    p.x = lx;
    p.y = ly;
    // The size is saved along with the place because resolve_pet_position needs the pair to keep
    // the bottom centre. A size that isn't finite and positive leaves the earlier one standing.
    if (std::isfinite(w->width) && w->width > 0) p.overlay_w = w->width;
    if (std::isfinite(w->height) && w->height > 0) p.overlay_h = w->height;
    return true;
  });
}

namespace {

void on_pet_page_load(App& app, platform::PageLoad load) {
  auto* shell = shell_of(app);
  if (load != platform::PageLoad::Finished || !shell) return;
  make_window_non_activating(*shell);
  // PET_SHOWN decides whether the finished page brings the window up. If the pet was hidden while
  // the page loaded, the flag is already false and the window stays hidden.
  if (PET_SHOWN.load()) {
    (void)shell->show(kLabel);
    make_window_non_activating(*shell);
    refocus_main_window(app);
  }
}

boost::asio::awaitable<void> run_cursor_loop(App& app) {
  // Shared with the ticks queued to the main thread, which may run after the loop ended.
  auto state = std::make_shared<CursorLoopState>();
  state->wayland = is_wayland_session();
  boost::asio::steady_timer timer(app.runtime().io());
  for (;;) {
    // About 16 ticks a second while the pet is visible or dragged, two otherwise. The pace is
    // chosen before the wait, so after a show the first tick can take up to half a second.
    const bool fast = (PET_SHOWN.load() && pet_is_visible(app)) || PET_DRAGGING.load();
    timer.expires_after(std::chrono::milliseconds(fast ? 64 : 500));
    co_await timer.async_wait(boost::asio::use_awaitable);
    auto* shell = shell_of(app);
    if (!shell || shell->exiting()) co_return;
    (void)shell->run_on_main([&app, state] { cursor_tick(app, *state); });
  }
}

boost::asio::awaitable<void> reapply_overlay_traits(App& app) {
  boost::asio::steady_timer timer(app.runtime().io());
  // The waits follow one another, so the passes run roughly 50, 300 and 1100 milliseconds after
  // the show. The shell is looked up anew after each wait.
  for (int ms : {50, 250, 800}) {
    timer.expires_after(std::chrono::milliseconds(ms));
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (auto* shell = shell_of(app))
      (void)shell->run_on_main([shell] { make_window_non_activating(*shell); });
  }
}

platform::Status build_pet_window(App& app, platform::Shell& shell) {
  const PetPrefs prefs = load_pet_prefs();
  const auto [w, h] = pet_window_size(prefs.size_px, prefs.bubbles_enabled);
  platform::WindowConfig config;
  config.label = kLabel;
  config.url = "index.html#/pet";
  config.title = "Vorrel Pet";
  config.width = w;
  config.height = h;
  config.min_width = 96;
  config.min_height = 96;
  if (auto at = resolve_pet_position(prefs, w, h, shell.monitors())) {
    config.x = at->first;
    config.y = at->second;
  } else {
    config.center = true;
  }
  config.decorations = false;
  config.transparent = true;
  // Created hidden and without focus; the caller shows it once size, place and traits are set.
  config.visible = false;
  config.focus = false;
  auto built = shell.build_window(
      config, {pet_boot_script(prefs)},
      [&app](const std::string&, platform::PageLoad load) { on_pet_page_load(app, load); });
  if (!built) return std::unexpected("pet window: " + built.error());
  make_window_non_activating(shell);
  // The exchange answers the earlier value, so only the first build starts the loop. A window
  // built again after it was destroyed is served by the loop already running.
  if (!CURSOR_LOOP_STARTED.exchange(true))
    app.runtime().spawn("pet-cursor-loop", [&app] { return run_cursor_loop(app); });
  return {};
}

}  // namespace

std::expected<void, std::string> ensure_pet_window(App& app) {
  std::lock_guard lock(pet_window_lock);
  // The wish is saved before any window work, so enabled and visible remain set in the preferences
  // even when a later step answers an error.
  auto prefs = update_pet_prefs([](PetPrefs& p) {
    p.enabled = true;
    p.visible = true;
    return true;
  });
  if (!prefs) return std::unexpected(prefs.error());
  auto* shell = shell_of(app);
  if (!shell) return std::unexpected("pet window: no shell");
  const PetPrefs shown = *prefs;
  auto done = shell->run_on_main_and_wait([&app, shell, shown]() -> platform::Status {
    if (!shell->window(kLabel)) {
      if (auto built = build_pet_window(app, *shell); !built) return built;
    }
    make_window_non_activating(*shell);
    // A window that already exists may have been sized for other preferences or another idle
    // state, so size and place are worked out on each show.
    const auto [w, h] = pet_window_size(shown.size_px, shown.bubbles_enabled);
    (void)shell->set_size(kLabel, w, h);
    if (auto at = resolve_pet_position(shown, w, h, shell->monitors())) {
      (void)shell->set_position(kLabel, at->first, at->second);
      // The place and the size it belongs to must be saved together. If the shrunken window of 136
      // × 144 kept the old 472 × 482 on record, the next show would shift it by 168 and 338 again.
      // Nothing is written when all four values already match.
      if (!(shown.x == at->first && shown.y == at->second && shown.overlay_w == w &&
            shown.overlay_h == h))
        (void)update_pet_prefs([&](PetPrefs& p) {
          p.x = at->first;
          p.y = at->second;
          p.overlay_w = w;
          p.overlay_h = h;
          return true;
        });
    }
    // Set before the show, so a page load or tick that follows already sees the pet as wanted.
    PET_SHOWN.exchange(true);
    // 255 equals neither wanted value, so the next tick that tests the cursor applies
    // click-through again whatever was set before.
    APPLIED_CLICK_THROUGH.store(255);
    if (auto ok = shell->show(kLabel); !ok) return ok;
    make_window_non_activating(*shell);
    // One more attempt when the shell still reports the window as not visible; the outcome of the
    // second isn't checked.
    if (!pet_is_visible(app)) {
      (void)shell->show(kLabel);
      make_window_non_activating(*shell);
    }
    refocus_main_window(app);
    return {};
  });
  if (!done) return done;
  app.runtime().spawn("pet-overlay-traits", [&app] { return reapply_overlay_traits(app); });
  return {};
}

std::expected<void, std::string> hide_pet_window(App& app) {
  std::lock_guard lock(pet_window_lock);
  auto* shell = shell_of(app);
  if (shell)
    (void)shell->run_on_main_and_wait([&app]() -> platform::Status {
      // Must run while the window is visible, because save_window_geometry ignores a hidden one.
      save_window_geometry(app);
      return {};
    });
  // Both flags fall before the window is hidden: queued ticks then return early, and a Destroyed
  // event that follows finds PET_SHOWN false and announces nothing. `enabled` is left as it was.
  PET_DRAGGING.store(false);
  PET_SHOWN.exchange(false);
  auto prefs = update_pet_prefs([](PetPrefs& p) {
    p.visible = false;
    return true;
  });
  if (!prefs) return std::unexpected(prefs.error());
  if (!shell) return {};
  return shell->run_on_main_and_wait([shell]() -> platform::Status {
    // A window that was never built counts as hidden, so the call succeeds.
    if (!shell->window(kLabel)) return {};
    (void)shell->set_ignore_cursor_events(kLabel, true);
    APPLIED_CLICK_THROUGH.store(1);
    if (auto ok = shell->hide(kLabel); !ok) return ok;
    if (auto w = shell->window(kLabel); w && w->visible) (void)shell->hide(kLabel);
    return {};
  });
}

void on_pet_window_event(App& app, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  if (event.kind == Kind::Moved) {
    // Only moves during a drag are saved here. Moves made by ensure_pet_window store their own
    // place.
    if (PET_DRAGGING.load() && pet_is_visible(app)) save_window_geometry(app);
    return;
  }
  if (event.kind != Kind::Destroyed) return;
  // Continues only if the pet was still meant to be shown, and only for the first such event,
  // since the exchange clears the flag in the same step.
  if (!PET_SHOWN.exchange(false)) return;
  bool changed = false;
  auto prefs = update_pet_prefs([&](PetPrefs& p) {
    changed = p.visible;
    p.visible = false;
    return changed;
  });
  if (changed) {
    PetPrefs announced = load_pet_prefs();
    // If the write failed, the loaded preferences may still say visible, so the announced copy is
    // corrected by hand.
    if (!prefs) announced.visible = false;
    emit_prefs(app, announced);
  }
}

// --- the cursor loop --------------------------------------------------------------------------

namespace {

std::int32_t quantize(double v) {
  // NaN and values outside the int32 range are handled before the cast, which would be undefined
  // for them. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (r <= std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::optional<double> number_or_null(double v) {
  return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

}  // namespace

// Runs one pass: it leaves early when there is nothing to track, then tests the cursor, updates
// click-through and reports the offset. Window places are logical and are scaled to the cursor's
// pixels first.
void cursor_tick(App& app, CursorLoopState& state) {
  auto* shell = shell_of(app);
  if (!shell) return;
  if (!PET_SHOWN.load() && !PET_DRAGGING.load()) return;
  auto w = shell->window(kLabel);
  if (!w || state.wayland) return;
  // A drag or an open menu needs the pointer over the whole window, so the hit test is skipped and
  // input is accepted everywhere.
  if (PET_DRAGGING.load() || PET_MENU_OPEN.load()) {
    (void)shell->set_ignore_cursor_events(kLabel, false);
    // Not what the loop applied: the next free tick decides afresh.
    APPLIED_CLICK_THROUGH.store(255);
    return;
  }
  if (!w->visible) {
    // Forgetting the last report makes the first tick after the window reappears send one, even if
    // the cursor hasn't moved.
    state.has_last = false;
    return;
  }
  const auto cursor = shell->cursor_position();
  if (!cursor) return;
  const double S = shell->scale_factor(kLabel).value_or(1.0);
  // The raw scale converts the window's rectangle; this floored one is used as divisor and for the
  // radius, so a scale of zero can't divide.
  const double s = std::max(S, 0.5);
  const double px = w->x * S, py = w->y * S, pw = w->width * S, ph = w->height * S;
  const double z = PET_SIZE_PX.load();
  const double cx = cursor->first, cy = cursor->second;
  const PetHitChrome chrome = stored_hit_chrome();
  bool hit = false;
  double centre_x, centre_y;
  const double local_r = std::max(z, 64.0) * s * 0.52;
  if (chrome.active) {
    // The cursor is brought into the page's logical pixels, where the chrome is measured. At scale
    // 2 a window at x 100 starts at pixel 200, so a cursor at 300 gives vx 50.
    const double vx = (cx - px) / s, vy = (cy - py) / s;
    const double dx = vx - chrome.mark_cx, dy = vy - chrome.mark_cy;
    hit = dx * dx + dy * dy <= chrome.mark_r * chrome.mark_r;
    if (!hit && chrome.bubble_w > 0 && chrome.bubble_h > 0)
      hit = chrome.bubble_x <= vx && vx <= chrome.bubble_x + chrome.bubble_w &&
            chrome.bubble_y <= vy && vy <= chrome.bubble_y + chrome.bubble_h;
    centre_x = px + chrome.mark_cx * S;
    centre_y = py + chrome.mark_cy * S;
  } else {
    centre_x = px + pw * 0.5;
    // Without chrome the pet is taken as a circle near the bottom middle. At scale 1 with pet size
    // 100, a 452 × 462 window at the origin gives the centre (226, 396) and radius 52.
    centre_y = py + ph - (z * 0.5 + 16) * s;
    const double dx = cx - centre_x, dy = cy - centre_y;
    hit = local_r * local_r >= dx * dx + dy * dy;
  }
  const std::uint8_t wanted = hit ? 0 : 1;
  const std::uint8_t applied = APPLIED_CLICK_THROUGH.load();
  // The shell is called only on a change. This precedes the early return below, so click-through
  // follows the cursor even when no event is sent.
  if (applied != wanted) {
    (void)shell->set_ignore_cursor_events(kLabel, wanted == 1);
    APPLIED_CLICK_THROUGH.store(wanted);
  }
  const double dx = cx - centre_x, dy = cy - centre_y;
  // Offsets are compared in steps of two pixels to limit events: moving from 10 to 10.9 stays at
  // 5, while 11 becomes 6. The event itself carries the unrounded values.
  const std::int32_t qx = quantize(dx / 2), qy = quantize(dy / 2), qr = quantize(local_r);
  if (state.has_last && qx == state.last_qx && qy == state.last_qy && qr == state.last_qr) return;
  state.has_last = true;
  state.last_qx = qx;
  state.last_qy = qy;
  state.last_qr = qr;
  app.emitter().emit_to(kLabel, core::events::kPetCursor,
                        {number_or_null(dx), number_or_null(dy), number_or_null(local_r)});
}

}  // namespace vorrel::pet_window
