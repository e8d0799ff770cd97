// The pet window through the headless application: its first show, its size and place, a
// window that goes away, the nudge, and the cursor loop's pass-through over the pet's mark.
#include "desktop/pet_window.hpp"

#include <gtest/gtest.h>

#include "desktop/desktop_app.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::pet_window_test {
namespace {

using desktop_testing::Control;
using Json = nlohmann::json;

// The child works on the test's own data root, so the tests can save preferences before start()
// and read the child's file afterwards.
class PetWindowTest : public store::testing::DataRootTest {
 protected:
  void start() {
    auto child = desktop_testing::start_app(root(), {});
    ASSERT_TRUE(child);
    app_.emplace(std::move(*child));
    control_.emplace(desktop_testing::control_socket(root()));
    ASSERT_TRUE(control_->connected());
  }
  Control& c() { return *control_; }
  // Reads the raw JSON, not load_pet_prefs(), so that a missing or broken file is not hidden
  // behind the defaults.
  Json prefs_file() { return Json::parse(read_file(pet_window::pet_prefs_path())); }
  // Polls the pet window's row until `ok` holds (the cursor loop works on its own clock).
  template <class F>
  Json pet_until(F ok) {
    // Tries 400 times with 25 ms between, about 10 s in all. When time runs out the last row is
    // returned, and the caller's own check then fails with the value seen.
    Json w;
    for (int i = 0; i < 400; ++i) {
      w = c().window("pet");
      // The row is null while there is no window, so `ok` is called only with a real row.
      if (!w.is_null() && ok(w)) return w;
      ::usleep(25'000);
    }
    return w;
  }

  std::optional<core::process::Child> app_;
  std::optional<Control> control_;
};

TEST_F(PetWindowTest, TheFirstShowRecordsThePetAndCentresItsWindow) {
  start();
  auto shown = c().invoke("pet_show");
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  EXPECT_EQ(shown["result"]["enabled"], true);
  EXPECT_EQ(shown["result"]["visible"], true);
  const auto file = prefs_file();
  EXPECT_EQ(file["enabled"], true);
  // Centring on the first show is not recorded as a saved place.
  EXPECT_FALSE(file.contains("x"));
  const auto w = c().window("pet");
  ASSERT_FALSE(w.is_null());
  EXPECT_EQ(w["visible"], true);
  EXPECT_EQ(w["width"], 480);
  EXPECT_EQ(w["height"], 490);
  // On a screen of 1920 × 1080 this puts the window at 720, 295.
  EXPECT_EQ(w["x"], (1920 - 480) / 2);
  EXPECT_EQ(w["y"], (1080 - 490) / 2);
  EXPECT_EQ(w["alwaysOnTop"], true);
  EXPECT_EQ(w["focusable"], false);
  EXPECT_EQ(w["skipTaskbar"], true);
  EXPECT_EQ(w["transparent"], true);
  EXPECT_TRUE(w["url"].get<std::string>().find("?window=") != std::string::npos);
  EXPECT_EQ(c().invoke("pet_is_visible")["result"], true);

  // A smaller pet without bubbles snaps to 160 and a 256 square window.
  auto set = c().invoke("pet_prefs_set", {{"prefs",
                                           {{"enabled", true},
                                            {"visible", true},
                                            {"sizePx", 150},
                                            {"bubblesEnabled", false},
                                            {"x", 0},
                                            {"y", 0}}}});
  ASSERT_EQ(set["ok"], true) << set.dump();
  // 150 lies above the midpoint 144 between 128 and 160, so it snaps upwards.
  EXPECT_EQ(set["result"]["sizePx"], 160);
  EXPECT_EQ(c().window("pet")["width"], 256);
  EXPECT_EQ(c().window("pet")["height"], 256);
  // The page cannot move the pet: the place is the window's.
  EXPECT_NE(set["result"]["x"], 0);

  // The same 128.0 that makes the file's reader fall back to the defaults is an error here, so the
  // page learns that its value was refused.
  auto bad = c().invoke("pet_prefs_set", {{"prefs", {{"sizePx", 128.0}}}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with(
      "invalid args `prefs` for command `pet_prefs_set`"));
}

TEST_F(PetWindowTest, AWindowThatGoesAwayIsRecordedHiddenOnce) {
  start();
  ASSERT_EQ(c().invoke("pet_show")["ok"], true);
  // Takes the announcement of the show out of the way, so that the next one read belongs to the
  // destroyed window.
  EXPECT_EQ(c().event("pet://prefs")["payload"]["visible"], true);
  ASSERT_EQ(c().call({{"inject", "window"}, {"label", "pet"}, {"kind", "destroyed"}})["ok"], true);
  EXPECT_EQ(c().event("pet://prefs")["payload"]["visible"], false);
  EXPECT_EQ(prefs_file()["visible"], false);
  // Losing the window clears only `visible`; the pet stays enabled.
  EXPECT_EQ(prefs_file()["enabled"], true);
  EXPECT_EQ(c().invoke("pet_is_visible")["result"], false);
  // The next show builds a new window, and its announcement is the next one.
  ASSERT_EQ(c().invoke("pet_show")["ok"], true);
  EXPECT_EQ(c().window("pet")["visible"], true);
  // A second announcement of the hiding would be waiting here and read false, so this also proves
  // it was sent once.
  EXPECT_EQ(c().event("pet://prefs")["payload"]["visible"], true);
}

TEST_F(PetWindowTest, APlaceNoScreenShowsAnyMoreMovesToTheWorkAreasCorner) {
  // Saved before the application starts, so the child finds this place when it first shows the
  // pet.
  pet_window::PetPrefs saved;
  saved.x = 5000;
  saved.y = 4000;
  ASSERT_TRUE(pet_window::save_pet_prefs(saved));
  start();
  // The screens are replaced before the show, because the place is worked out when the window is
  // built.
  ASSERT_EQ(
      c().call({{"inject", "monitors"},
                {"monitors",
                 {{{"name", "one"},
                   {"x", 0},
                   {"y", 0},
                   {"width", 1600},
                   {"height", 1000},
                   {"scale", 2.0},
                   {"workArea", {{"x", 0}, {"y", 60}, {"width", 1600}, {"height", 900}}}}}}})["ok"],
      true);
  ASSERT_EQ(c().invoke("pet_show")["ok"], true);
  const auto w = c().window("pet");
  // The work area is 800 × 450 logical from y 30: its bottom-right less 24, never above its top.
  EXPECT_EQ(w["x"], 800 - 480 - 24);
  // The corner would be at 30 + 450 - 490 - 24 = -34, above the work area, so its top at 30 is
  // used.
  EXPECT_EQ(w["y"], 30);
  // The corrected x, 296, replaces the saved 5000 in the file.
  EXPECT_EQ(prefs_file()["x"], 800 - 480 - 24);
}

TEST_F(PetWindowTest, ANudgeMovesThePetAndAZeroNudgeDoesNothing) {
  start();
  ASSERT_EQ(c().invoke("pet_nudge", {{"dx", 0}, {"dy", 1}})["result"], nullptr);  // no window yet
  ASSERT_EQ(c().invoke("pet_show")["ok"], true);
  const auto before = c().window("pet");
  // Sent just before the real nudge, so a movement caused by zero would show up in the exact
  // difference checked below.
  ASSERT_EQ(c().invoke("pet_nudge", {{"dx", 0}, {"dy", 0}})["ok"], true);
  ASSERT_EQ(c().invoke("pet_nudge", {{"dx", 0}, {"dy", 1}})["ok"], true);
  // Polled, as the new place may reach the window's row after the command has answered.
  const auto after = pet_until([&](const Json& w) { return w["y"] != before["y"]; });
  EXPECT_EQ(after["y"], before["y"].get<double>() + 1);
  EXPECT_EQ(after["x"], before["x"]);
  // The end of the drag saves the place.
  ASSERT_EQ(c().invoke("pet_set_dragging", {{"dragging", false}})["ok"], true);
  EXPECT_EQ(prefs_file()["y"], after["y"]);
}

TEST_F(PetWindowTest, ClicksPassThroughExceptOverTheMark) {
  start();
  ASSERT_EQ(c().invoke("pet_show")["ok"], true);
  const auto w = c().window("pet");
  // The mark is given relative to the window and the cursor in screen coordinates, so the window's
  // corner is added to each point.
  const double x = w["x"], y = w["y"];
  ASSERT_EQ(c().invoke("pet_set_hit_chrome",
                       {{"chrome", {{"markCx", 240}, {"markCy", 400}, {"markR", 50}}}})["ok"],
            true);
  // Returns nothing because ASSERT_EQ leaves with a plain return, which works only in a void
  // function.
  auto cursor = [&](double cx, double cy) {
    ASSERT_EQ(c().call({{"inject", "cursor"}, {"x", cx}, {"y", cy}})["ok"], true);
  };
  cursor(x + 240, y + 400);
  EXPECT_EQ(pet_until([](const Json& p) { return p["ignoreCursor"] == false; })["ignoreCursor"],
            false);
  // This point is about 453 pixels from the mark's centre, far outside its radius of 50.
  cursor(x + 10, y + 10);
  EXPECT_EQ(pet_until([](const Json& p) { return p["ignoreCursor"] == true; })["ignoreCursor"],
            true);
  // The menu takes the pointer wherever it is.
  ASSERT_EQ(c().invoke("pet_set_menu_open", {{"open", true}})["ok"], true);
  // Read once without polling: the command itself must have stopped the pass-through before it
  // answered, although the pointer is still outside the mark.
  EXPECT_EQ(c().window("pet")["ignoreCursor"], false);
  ASSERT_EQ(c().invoke("pet_set_menu_open", {{"open", false}})["ok"], true);
  // Once it closes the loop lets clicks through again with the pointer outside.
  EXPECT_EQ(pet_until([](const Json& p) { return p["ignoreCursor"] == true; })["ignoreCursor"],
            true);
}

// The stores keep records; what they answer and announce is the decoder's written form.
TEST(PetRecords, TheRecordsOfFocusAndTasksAreTheirDecodedForm) {
  // Covers a focus with its kind alone, the array form, and an object with the largest unsigned
  // 32-bit rank.
  for (const Json& page :
       {Json{{"kind", "idle"}}, Json::array({"busy", "s-1", "A chat", "Read", 2, 17, true}),
        Json{{"kind", "turn"}, {"title", "T"}, {"rank", 4294967295LL}, {"updatedAt", 1}}}) {
    SCOPED_TRACE(page.dump());
    const auto decoded = pet_window::decode_focus(page);
    ASSERT_TRUE(decoded);
    // Comparing the dumped texts also catches a change in key order or number form, which
    // comparing JSON values could miss.
    EXPECT_EQ(core::records::to_json(pet_window::focus_record(*decoded)).dump(), decoded->dump());
  }
  const auto tasks = pet_window::decode_tasks(Json::array(
      {{{"sessionId", "s1"}, {"progress", 0.5}, {"toolTitle", "Edit"}, {"updatedAt", 9}},
       {{"sessionId", "s2"}, {"snippet", "x"}, {"progress", 1e39}},
       {{"sessionId", "s3"}, {"title", "B"}, {"kind", "k"}, {"phase", "p"}}}));
  ASSERT_TRUE(tasks);
  EXPECT_EQ(core::records::to_json(pet_window::task_records(*tasks)).dump(), tasks->dump());
}

TEST(PetRecords, FocusTasksAndHitChromeDecodeAndClamp) {
  auto focus = pet_window::decode_focus(Json{{"kind", "turn"}});
  ASSERT_TRUE(focus);
  // Only `kind` is required. Rank, time and composing are filled in, while absent texts such as
  // the title stay out.
  EXPECT_EQ(focus->dump(), R"({"kind":"turn","rank":0,"updatedAt":0,"composing":false})");
  // In turn: no kind, a negative rank, a fractional one, one past 32 bits, and a value that is no
  // object.
  for (const Json& bad :
       {Json::object(), Json{{"kind", "k"}, {"rank", -1}}, Json{{"kind", "k"}, {"rank", 1.5}},
        Json{{"kind", "k"}, {"rank", 4294967296LL}}, Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(pet_window::decode_focus(bad));
  }
  EXPECT_TRUE(pet_window::decode_focus(Json{{"kind", "k"}, {"rank", 4294967295LL}}));
  auto tasks = pet_window::decode_tasks(Json::array(
      {{{"sessionId", "s1"}, {"progress", 1}}, {{"sessionId", "s2"}, {"progress", 1e39}}}));
  ASSERT_TRUE(tasks);
  // Progress is written as a float, so 1 becomes 1.0. 1e39 is beyond the range of a 32-bit float,
  // about 3.4e38, and comes out as null instead of failing the list.
  EXPECT_EQ(tasks->dump(),
            R"([{"sessionId":"s1","kind":"","phase":"","progress":1.0,"updatedAt":0},)"
            R"({"sessionId":"s2","kind":"","phase":"","progress":null,"updatedAt":0}])");
  // A missing kind becomes an empty string, as above, but an explicit null is refused.
  EXPECT_FALSE(pet_window::decode_tasks(Json::array({{{"sessionId", "s1"}, {"kind", nullptr}}})));
  // The largest mark radius depends on this process-wide size, so it is set here and not left to
  // whatever ran before.
  pet_window::PET_SIZE_PX.store(128);
  auto chrome = pet_window::decode_hit_chrome(
      Json{{"markCx", 1}, {"markCy", 2}, {"markR", 500}, {"bubbleW", 10000}, {"windowW", -5}});
  ASSERT_TRUE(chrome);
  const auto kept = pet_window::store_hit_chrome(*chrome);
  // The radius of 500 is cut to 128 × 0.52 × 1.2 = 79.872. Likewise a bubble width of 10000 is cut
  // to 480 and a window width of -5 is raised to 0.
  EXPECT_DOUBLE_EQ(kept.mark_r, 128 * 0.52 * 1.2);
  EXPECT_EQ(kept.bubble_w, 480);
  EXPECT_EQ(kept.window_w, 0);
  EXPECT_TRUE(kept.active);
  EXPECT_FALSE(pet_window::store_hit_chrome({1, 2, 0, 0, 0, 0, 9, 9, 9, false}).active);
}

TEST(PetPlacement, ASavedPlaceStaysWhileAScreenShowsEnoughOfIt) {
  const platform::Monitor wide{"a", 0, 0, 1920, 1080, 1.0, {0, 0, 1920, 1040}};
  // At scale 2 this screen's work area is 1280 × 700 in logical pixels and starts at x 960, not
  // 1920.
  const platform::Monitor right{"b", 1920, 0, 2560, 1440, 2.0, {1920, 0, 2560, 1400}};
  struct Case {
    const char* what;
    std::optional<double> x, y, ow, oh;
    std::vector<platform::Monitor> monitors;
    // Empty when the preferences give no place; one missing coordinate is enough for that, as the
    // first case shows.
    std::optional<std::pair<double, double>> at;
  };
  const double w = 224, h = 224;
  // The size change keeps the bottom centre: 100 + 240 and 228 + 112 are both 340, 200 + 490 and
  // 466 + 224 both 690. A place that shows too little goes to the first work area's corner, 1672,
  // 792. With no screens an area of 1280 × 800 is assumed, which gives 1032, 552.
  const Case cases[] = {
      {"no saved place", std::nullopt, 10, std::nullopt, std::nullopt, {wide}, std::nullopt},
      {"kept as it is", 100, 200, std::nullopt, std::nullopt, {wide}, std::pair{100.0, 200.0}},
      {"48 pixels showing are enough",
       1920 - 48,
       100,
       std::nullopt,
       std::nullopt,
       {wide},
       std::pair{1872.0, 100.0}},
      {"47 are not",
       1920 - 47,
       100,
       std::nullopt,
       std::nullopt,
       {wide},
       std::pair{1920 - 224 - 24.0, 1040 - 224 - 24.0}},
      {"the bottom centre stays when the size changed",
       100,
       200,
       480,
       490,
       {wide},
       std::pair{100 + (480 - 224) * 0.5, 200 + (490 - 224.0)}},
      {"a second screen in logical pixels",
       1000,
       100,
       std::nullopt,
       std::nullopt,
       {wide, right},
       std::pair{1000.0, 100.0}},
      {"gone screens send it to the first one's corner",
       9000,
       9000,
       std::nullopt,
       std::nullopt,
       {wide, right},
       std::pair{1920 - 224 - 24.0, 1040 - 224 - 24.0}},
      {"no screens at all",
       9000,
       9000,
       std::nullopt,
       std::nullopt,
       {},
       std::pair{1280 - 224 - 24.0, 800 - 224 - 24.0}},
      {"a zero saved size anchors nothing", 100, 200, 0, 490, {wide}, std::pair{100.0, 200.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pet_window::PetPrefs p;
    p.x = c.x;
    p.y = c.y;
    p.overlay_w = c.ow;
    p.overlay_h = c.oh;
    // Comparing doubles exactly works here because every expected value is a whole number.
    EXPECT_EQ(pet_window::resolve_pet_position(p, w, h, c.monitors), c.at);
  }
  // A window larger than the area keeps to its top-left corner.
  pet_window::PetPrefs far;
  far.x = far.y = 50000;
  const platform::Monitor small{"s", 0, 0, 400, 300, 1.0, {0, 0, 400, 300}};
  // The corner would be at 400 - 480 - 24 = -104 and 300 - 490 - 24 = -214, so both coordinates
  // are raised to the area's origin.
  EXPECT_EQ(pet_window::resolve_pet_position(far, 480, 490, {small}), (std::pair{0.0, 0.0}));
}

}  // namespace
}  // namespace vorrel::pet_window_test
