#pragma once
// The desktop pet window: one transparent overlay labelled "pet" that shows the pet page above
// the other windows. Built by the first show, then only shown and hidden; its place is kept in
// the pet preferences. Also the process-wide pet state the pet commands share, and the cursor
// loop that lets clicks pass through the window except over the pet and its bubble.
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/desktop.hpp"
#include "desktop/pet_prefs.hpp"
#include "platform/shell.hpp"

namespace vorrel {
class App;
}

namespace vorrel::pet_window {

inline constexpr const char* kLabel = "pet";

// The hit geometry the pet page pushes (logical pixels of the page), kept clamped.
struct PetHitChrome {
  double mark_cx = 0, mark_cy = 0, mark_r = 0;
  double bubble_x = 0, bubble_y = 0, bubble_w = 0, bubble_h = 0;
  double window_w = 0, window_h = 0;
  bool active = false;
};

inline std::atomic<bool> PET_DRAGGING{false};
inline std::atomic<bool> PET_MENU_OPEN{false};
inline std::atomic<bool> PET_SHOWN{false};
inline std::atomic<bool> CURSOR_LOOP_STARTED{false};
// 0: the window takes pointer input; 1: input passes through; 255: not known.
inline std::atomic<std::uint8_t> APPLIED_CLICK_THROUGH{255};

// The stores of what the page pushes; each read and write is one step under its own lock.
void store_focus(core::records::PetFocus focus);
std::optional<core::records::PetFocus> stored_focus();
void store_tasks(std::vector<core::records::PetTask> tasks);
std::vector<core::records::PetTask> stored_tasks();
bool has_tasks();
// Clamps against the pet's size and keeps the geometry; answers what was kept.
PetHitChrome store_hit_chrome(const PetHitChrome& pushed);
PetHitChrome stored_hit_chrome();

// The records of the page in their written form (keys in order, absent texts left out), or the
// reason they do not decode.
std::expected<nlohmann::ordered_json, std::string> decode_focus(const nlohmann::json& value);
std::expected<nlohmann::ordered_json, std::string> decode_tasks(const nlohmann::json& value);
std::expected<PetHitChrome, std::string> decode_hit_chrome(const nlohmann::json& value);
// The records of a written form those decoders answered.
core::records::PetFocus focus_record(const nlohmann::ordered_json& decoded);
std::vector<core::records::PetTask> task_records(const nlohmann::ordered_json& decoded);

bool is_wayland_session();
// Compact while idle on Wayland; clicks pass through the window elsewhere.
core::records::PetOverlayPolicy overlay_policy();

// Logical width and height of the window for a pet of `size_px`.
std::pair<double, double> pet_window_size(std::uint32_t size_px, bool bubbles_enabled);
// Where the window goes: the saved place (its bottom centre kept when the size changed) while
// it overlaps a work area by 48 × 48, else the bottom-right of the first screen less 24.
std::optional<std::pair<double, double>> resolve_pet_position(
    const PetPrefs& prefs, double w, double h, const std::vector<platform::Monitor>& monitors);
// The boot script of the pet page: transparent backgrounds, the look, the language.
std::string pet_boot_script(const PetPrefs& prefs);

std::expected<void, std::string> ensure_pet_window(App& app);
std::expected<void, std::string> hide_pet_window(App& app);
void save_window_geometry(App& app);
void emit_prefs(App& app, const PetPrefs& prefs);
void on_pet_window_event(App& app, const platform::WindowEvent& event);
// Overlay traits: on top, off the taskbar, unfocusable, fixed size, no shadow.
void make_window_non_activating(platform::Shell& shell);
void refocus_main_window(App& app);
bool pet_is_visible(App& app);

// One tick of the cursor loop, as the loop runs it (on the main thread); also for tests.
struct CursorLoopState {
  bool wayland = false;
  bool has_last = false;
  std::int32_t last_qx = 0, last_qy = 0, last_qr = 0;
};
void cursor_tick(App& app, CursorLoopState& state);

}  // namespace vorrel::pet_window
