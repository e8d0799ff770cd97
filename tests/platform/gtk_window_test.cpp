// The GTK window for real, on an Xvfb display of its own: the page shows (more than one colour
// on screen), the injected globals reach it, its stylesheet applies and an invoke from the page
// is answered. The captures stay under the build folder in e2e-artifacts/.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_output.hpp"

#ifdef VORREL_HAVE_GTK
#include <cairo.h>
#endif

#include "agent_cli/fake_http.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "settings/file.hpp"
#include "store/store_fixture.hpp"
#include "support/app_process.hpp"
#include "support/child_stop.hpp"
#include "support/eventually.hpp"
#include "support/gtk_app_env.hpp"
#include "support/standin_env.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  return core::process::find_program(name, path ? path : "/usr/bin:/bin");
}

using testing::first_line;

fs::path artifacts_dir() {
  auto dir = fs::path(VORREL_APP_BIN).parent_path() / "e2e-artifacts";
  fs::create_directories(dir);
  return dir;
}

#ifdef VORREL_HAVE_GTK
// Distinct colours in a PNG; 0 when it cannot be read.
std::size_t colours_in(const fs::path& png) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  std::set<std::uint32_t> seen;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const auto* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h && seen.size() < 64; y += 4)
      for (int x = 0; x < w; x += 4)
        seen.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xffffff);
  }
  cairo_surface_destroy(s);
  return seen.size();
}

// Pixels of one colour (0xRRGGBB) in a PNG; 0 when it cannot be read.
std::size_t pixels_of(const fs::path& png, std::uint32_t rgb) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  std::size_t n = 0;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const auto* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xffffff) == rgb)
          ++n;
  }
  cairo_surface_destroy(s);
  return n;
}

// Pixels that differ between two captures of one size inside a box (all when they cannot be
// read or differ in size).
std::size_t pixels_differing(const fs::path& a, const fs::path& b, int x0, int y0, int x1, int y1) {
  cairo_surface_t* sa = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* sb = cairo_image_surface_create_from_png(b.c_str());
  std::size_t n = static_cast<std::size_t>(-1);
  if (cairo_surface_status(sa) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_status(sb) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(sa) == cairo_image_surface_get_width(sb) &&
      cairo_image_surface_get_height(sa) == cairo_image_surface_get_height(sb)) {
    const int w = cairo_image_surface_get_width(sa), h = cairo_image_surface_get_height(sa);
    const int stride = cairo_image_surface_get_stride(sa);
    const auto* da = cairo_image_surface_get_data(sa);
    const auto* db = cairo_image_surface_get_data(sb);
    n = 0;
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
        const auto at = y * stride + x * 4;
        if ((*reinterpret_cast<const std::uint32_t*>(da + at) & 0xffffff) !=
            (*reinterpret_cast<const std::uint32_t*>(db + at) & 0xffffff))
          ++n;
      }
  }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  return n;
}

// The size of a PNG, {0, 0} when it cannot be read.
std::pair<int, int> png_size(const fs::path& png) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  std::pair<int, int> size{0, 0};
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
    size = {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  cairo_surface_destroy(s);
  return size;
}
#endif

// What the page scripts of these tests share: waiting, finding by test id, typing as a user does
// (the field's native value setter, then an input event), and an element's box.
constexpr const char* kPageHelpers = R"js(
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (find, tries = 600) => {
  for (let i = 0; i < tries; i++) {
    const found = find();
    if (found) return found;
    await wait(100);
  }
  return null;
};
const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const type = (input, text) => {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set;
  setter.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const press = (el, key) => el.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, bubbles: true }));
const box = (el) => {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height, bottom: r.bottom, right: r.right };
};
)js";

// A chat first (the pane belongs to one), then the side browser opened on URL as a user does it;
// `loaded` says whether the status reached the end of the load.
constexpr const char* kOpenSideBrowser = R"js(
const input = await until(() => $('composer-input') || document.querySelector('textarea'));
if (!input) return JSON.stringify({ error: 'no composer' });
type(input, 'hello from the window');
press(input, 'Enter');
if (!(await until(() => document.body.innerText.includes('You said:'))))
  return JSON.stringify({ error: 'no reply', page: document.body.innerText.slice(0, 2000) });
const toggle = await until(() => $('side-browser-toggle'));
if (!toggle) return JSON.stringify({ error: 'no side browser', page: document.body.innerText.slice(0, 2000) });
if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
const address = await until(() => $('side-browser-address'));
type(address, URL);
address.form.requestSubmit();
const loaded = await until(() => ($('side-browser-state') || {}).dataset?.state === 'loaded', 300);
)js";

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

class GtkWindowTest : public store::testing::DataRootTest {
 protected:
  // The PATH the application runs with: the stand-ins (the agent among them) first, and the
  // system's python3 found at once.
  std::string standin_path() {
    const fs::path pybin = root().parent_path() / "py";
    fs::create_directories(pybin);
    if (!fs::exists(pybin / "python3"))
      fs::create_symlink(
          testing::python_program() == "python3" ? "/usr/bin/python3" : testing::python_program(),
          pybin / "python3");
    return testing::standins_dir().string() + ":" + pybin.string() + ":/usr/bin:/bin";
  }
#ifdef VORREL_HAVE_GTK
  // Runs the application in the GTK shell on a display of its own until its self-test wrote
  // its captures into `selftest` (a page script left there as script.js runs first); copies
  // them into the artifacts as `<prefix>window.png` and `<prefix>snapshot.png`. False when
  // the self-test did not finish.
  bool run_window(const fs::path& selftest, const std::string& prefix, EnvList extra_env = {},
                  const char* last = "done") {
    auto xvfb_bin = on_path("Xvfb");
    if (!xvfb_bin) return false;
    // Xvfb picks a free display itself and names it on the descriptor given (here its stdout).
    auto xvfb = core::process::spawn({.program = xvfb_bin->string(),
                                      .args =
                                      { "-displayfd",
                                        "1",
                                        "-screen",
                                        "0",
                                        "1280x800x24",
                                        "-nolisten",
                                        "tcp" }},
                                     {.in = core::process::Stdio::Null,
                                      .out = core::process::Stdio::Pipe,
                                      .err = core::process::Stdio::Null});
    EXPECT_TRUE(xvfb) << xvfb.error();
    if (!xvfb) return false;
    auto display = first_line(xvfb->stdout_fd(), 60s);
    EXPECT_TRUE(display && !display->empty()) << "Xvfb named no display";
    if (!display || display->empty()) return false;

    EnvList env = vorrel::testing::gtk_app_env(root(), selftest, *display);
    for (auto& [name, value] : extra_env) env.emplace_back(name, value);
    auto app = vorrel::testing::spawn_app({"--shell=gtk"}, env,
                                          {.in = core::process::Stdio::Null,
                                           .out = core::process::Stdio::Pipe,
                                           .err = core::process::Stdio::Null});
    EXPECT_TRUE(app) << app.error();
    if (!app) return false;
    // The page's console goes to the app's stdout; drain it into an artifact.
    // WebKit's helper processes may keep the pipe open a while after the app ended: stop on a flag.
    std::atomic<bool> stop_drain{false};
    std::thread drain(
        [&stop_drain, fd = app->take_stdout(), log = artifacts_dir() / (prefix + "window.log")] {
          std::ofstream out(log, std::ios::binary);
          char buf[4096];
          for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 200);
            if (ready == 0 && stop_drain) break;
            if (ready <= 0) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.write(buf, n);
          }
          ::close(fd);
        });

    // A generous limit, not a measurement: a loaded machine takes long to start WebKit.
    (void)vorrel::testing::eventually(
        [&] { return fs::exists(selftest / last) || !app->running() || app->try_wait(); },
        std::chrono::minutes(3));
    const bool done = fs::exists(selftest / last);
    (void)vorrel::testing::stop_child(*app);
    stop_drain = true;
    drain.join();
    (void)vorrel::testing::stop_child(*xvfb);
    for (const char* name : {"window.png", "window-1.png", "snapshot.png", "overlay.png"})
      if (fs::exists(selftest / name))
        fs::copy_file(selftest / name, artifacts_dir() / (prefix + name),
                      fs::copy_options::overwrite_existing);
    return done;
  }
#endif
};

// One window for both (WebKit is heavy to start): the page shows with its globals, stylesheet
// and answered invokes, and a message typed into its composer goes to the agent (the stand-in on
// PATH) and its reply shows in the transcript; the captures show the conversation.
TEST_F(GtkWindowTest, TheStyledPageAnswersInvokesAndATypedMessageStreamsBackFromTheAgent) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // A theme the default does not give, so the global is seen to carry the settings.
  fs::create_directories(root());
  auto settings = store::AppSettings::defaults();
  settings.theme = "dark";
  ASSERT_TRUE(store::save_settings(settings));
  const fs::path selftest = root().parent_path() / "selftest";
  fs::create_directories(selftest);
  const std::string path = standin_path();
  // Types like a user (the composer's native value setter, then Enter) and waits for the reply.
  std::ofstream(selftest / "script.js") << R"js(
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
let input = null;
for (let i = 0; i < 300 && !input; i++) {
  input = document.querySelector('[data-testid="composer-input"]') || document.querySelector('textarea');
  if (!input) await wait(100);
}
if (!input) return JSON.stringify({ error: 'no composer' });
const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set;
setter.call(input, 'hello from the window');
input.dispatchEvent(new Event('input', { bubbles: true }));
input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));
for (let i = 0; i < 600; i++) {
  if (document.body.innerText.includes('You said:')) return JSON.stringify({ replied: true });
  await wait(100);
}
return JSON.stringify({ replied: false, page: document.body.innerText.slice(0, 2000) });
)js";
  ASSERT_TRUE(run_window(selftest, "gtk-", {{"PATH", path}}))
      << "the GTK self-test did not finish; see e2e-artifacts/gtk-window.log";

  auto probe = core::json::parse(read_file(selftest / "probe.json"));
  ASSERT_TRUE(probe && probe->is_object()) << read_file(selftest / "probe.json");
  const Json& p = *probe;
  EXPECT_EQ(p.value("internals", ""), "object") << p;
  EXPECT_EQ(p.value("theme", ""), "dark") << "the boot theme global is injected: " << p;
  EXPECT_EQ(p.value("invoke", Json()), true) << "an invoke from the page is answered: " << p;
  EXPECT_GE(p.value("stylesheets", 0), 1) << p;
  EXPECT_GT(p.value("styledRules", 0), 0) << "the external stylesheet applies: " << p;
  EXPECT_GT(colours_in(selftest / "window.png"), 1u) << "the window on screen is blank";
  EXPECT_GT(colours_in(selftest / "snapshot.png"), 1u) << "the web view painted nothing";

  auto answer = core::json::parse(read_file(selftest / "script.json"));
  ASSERT_TRUE(answer && answer->is_object()) << read_file(selftest / "script.json");
  EXPECT_EQ(answer->value("replied", false), true) << *answer;
#endif
}

// Dictation and live voice record in the window: the page's request for the microphone is
// granted (the test's stand-in device in place of one), a request for the camera is refused.
TEST_F(GtkWindowTest, ThePageMayRecordFromTheMicrophoneButNotFilm) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  fs::create_directories(root());
  const fs::path selftest = root().parent_path() / "selftest";
  fs::create_directories(selftest);
  std::ofstream(selftest / "script.js") << R"js(
const out = { devices: !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia) };
const ask = async (what) => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(what);
    const tracks = stream.getTracks().map((t) => t.kind);
    stream.getTracks().forEach((t) => t.stop());
    return tracks.join(',');
  } catch (e) {
    return 'refused:' + e.name;
  }
};
if (out.devices) {
  out.audio = await ask({ audio: true });
  out.video = await ask({ video: true });
}
return JSON.stringify(out);
)js";
  ASSERT_TRUE(run_window(selftest, "gtk-mic-"))
      << "the GTK self-test did not finish; see e2e-artifacts/gtk-mic-window.log";
  auto answer = core::json::parse(read_file(selftest / "script.json"));
  ASSERT_TRUE(answer && answer->is_object()) << read_file(selftest / "script.json");
  EXPECT_EQ(answer->value("devices", false), true) << *answer;
  EXPECT_EQ(answer->value("audio", ""), "audio") << *answer;
  EXPECT_EQ(answer->value("video", ""), "refused:NotAllowedError") << *answer;
#endif
}

// The desktop pet's overlay window, restored at start-up: an RGBA window above the others, off
// the taskbar, never focused, undecorated and fixed in size, letting clicks through while the
// pointer is away from the pet, and clear where the page draws nothing.
TEST_F(GtkWindowTest, ThePetIsATransparentOverlayThatLetsClicksThrough) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  write_file(root() / "pet-prefs.json", R"({"enabled":true,"visible":true})");
  const fs::path selftest = root().parent_path() / "selftest";
  ASSERT_TRUE(run_window(selftest, "gtk-pet-", {}, "overlay-done"))
      << "the overlay probe did not finish; see e2e-artifacts/gtk-pet-window.log";
  const auto probe = core::json::parse(read_file(selftest / "overlay.json"));
  ASSERT_TRUE(probe) << read_file(selftest / "overlay.json");
  EXPECT_EQ(*probe, (Json{{"rgba", true},
                          {"acceptFocus", false},
                          {"skipTaskbar", true},
                          {"decorated", false},
                          {"resizable", false},
                          {"visible", true},
                          {"keepAbove", true},
                          {"passThrough", true}}));
  cairo_surface_t* shot = cairo_image_surface_create_from_png((selftest / "overlay.png").c_str());
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);
  const int stride = cairo_image_surface_get_stride(shot);
  const unsigned char* data = cairo_image_surface_get_data(shot);
  ASSERT_GT(w, 0);
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    EXPECT_EQ(pixel >> 24, 0u);  // no alpha: the desktop shows through
  }
  cairo_surface_destroy(shot);
#endif
}

// The side browser in the GTK window, driven through the page's own pane: a page served on
// loopback opens beside the chat, the status follows its load to the end, the native view lies
// below the pane's tool row (where the pane's box is, in a zoomed page too), and the tools read
// the page and run a script in it.
class GtkSideBrowserPeerTest : public GtkWindowTest {
 protected:
  // A page titled "Side page" served on loopback at /side, of this background and text.
  std::unique_ptr<cli_test::FakeHttp> side_page(const std::string& background,
                                                const std::string& text) {
    const std::string body =
        "<!doctype html><html><head><title>Side page</title></head>"
        "<body style=\"background:" +
        background + "\"><p>" + text + "</p></body></html>";
    return std::make_unique<cli_test::FakeHttp>(
        Json{{"routes",
              {{{"path", "/side"},
                {"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
                {"body", body}}}}},
        false, root().parent_path() / "ca");
  }
};

TEST_F(GtkSideBrowserPeerTest, TheViewLiesBelowItsToolsAndTheStatusAndToolsFollowThePage) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  auto server = side_page("#2a7", "Words of the side page");
  const std::string url = server->base_url() + "/side";
  const fs::path selftest = root().parent_path() / "selftest";
  fs::create_directories(selftest);
  const std::string path = standin_path();
  // A session first (the pane belongs to one), then the pane as a user works it.
  std::ofstream(selftest / "script.js") << "const URL = " << Json(url).dump() << ";\n"
                                        << kPageHelpers << kOpenSideBrowser << R"js(
const status = { state: $('side-browser-state')?.dataset.state, text: $('side-browser-state')?.innerText };
const tools = await until(() => $('side-browser-tools'), 100);
if (!tools) return JSON.stringify({ error: 'no tools', status });
$('side-browser-read').click();
const read = await until(() => tools.innerText.includes('Words of the side page') && tools.innerText, 150);
type($('side-browser-script'), 'document.title + " / " + location.pathname');
await wait(0);
$('side-browser-script-run').click();
const ran = await until(() => tools.innerText.includes('Side page /') && tools.innerText, 150);
// A zoomed page (the zoom keys): the native view still covers the pane's box.
const zoom = 1.25;
await window.__VORREL_INTERNALS__.invoke('plugin:webview|set_webview_zoom', { value: zoom });
// The pane moves the native view after every change of its rows: let the last move land.
let last = '';
for (let i = 0; i < 20; i++) {
  await wait(150);
  const now = JSON.stringify([box(tools), box($('side-browser-view'))]);
  if (now === last) break;
  last = now;
}
return JSON.stringify({ loaded: !!loaded, status, read: read || tools.innerText, ran: ran || tools.innerText,
  tools: box(tools), view: box($('side-browser-view')), zoom });
)js";
  ASSERT_TRUE(run_window(selftest, "gtk-side-browser-", {{"PATH", path}}))
      << "the GTK self-test did not finish; see e2e-artifacts/gtk-side-browser-window.log";

  auto answer = core::json::parse(read_file(selftest / "script.json"));
  ASSERT_TRUE(answer && answer->is_object()) << read_file(selftest / "script.json");
  const Json& a = *answer;
  ASSERT_FALSE(a.contains("error")) << a;
  EXPECT_TRUE(a.value("loaded", false)) << "the status follows the load: " << a["status"];
  EXPECT_NE(a["status"].value("text", "").find(url), std::string::npos) << a["status"];
  EXPECT_NE(a.value("read", "").find("Words of the side page"), std::string::npos) << a;
  EXPECT_NE(a.value("ran", "").find("Side page / /side"), std::string::npos) << a;

  auto children = core::json::parse(read_file(selftest / "child-views.json"));
  ASSERT_TRUE(children && children->is_array() && children->size() == 1u)
      << read_file(selftest / "child-views.json");
  const Json& child = children->at(0);
  const Json& tools = a["tools"];
  const Json& view = a["view"];
  // The page measures in its own (zoomed) pixels, GTK in the window's.
  const double zoom = a.value("zoom", 1.0);
  EXPECT_TRUE(child.value("mapped", false)) << child;
  EXPECT_EQ(child.value("uri", ""), url) << child;
  EXPECT_GE(child.value("y", 0.0), tools.value("bottom", 0.0) * zoom - 1)
      << "the view covers its tools: " << child << " " << tools;
  for (const char* key : {"x", "y", "width", "height"})
    EXPECT_NEAR(child.value(key, 0.0), view.value(key, 0.0) * zoom, 2.0)
        << key << ": the native view is where the pane's box is: " << child << " " << view;
#endif
}

// A dialog of the page opened over the side browser: the native view, which GTK draws above the
// whole page, is hidden while the dialog covers its box (none of the side page shows on screen),
// and comes back where the box is once the dialog closes.
TEST_F(GtkSideBrowserPeerTest, APageDialogOverTheViewHidesItUntilItCloses) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  auto server = side_page("#22aa77", "Side");
  const std::string url = server->base_url() + "/side";
  const fs::path selftest = root().parent_path() / "selftest";
  fs::create_directories(selftest);
  const std::string path = standin_path();
  std::ofstream(selftest / "script.js") << "const URL = " << Json(url).dump() << ";\n"
                                        << kPageHelpers << kOpenSideBrowser << R"js(
await wait(1000);
// the /compact dialog, chosen from the slash menu, lies over the whole page
type($('composer-input'), '/compact');
await wait(100);
press($('composer-input'), 'Enter');
const dialog = await until(() => $('compact-dialog'), 100);
await wait(1500);
return JSON.stringify({ loaded: !!loaded, dialog: !!dialog, view: box($('side-browser-view')) });
)js";
  std::ofstream(selftest / "script-2.js") << kPageHelpers << R"js(
press(document.activeElement || document.body, 'Escape');
const closed = await until(() => !$('compact-dialog'), 100);
await wait(1500);
return JSON.stringify({ closed: !!closed, view: box($('side-browser-view')) });
)js";
  ASSERT_TRUE(run_window(selftest, "gtk-side-browser-dialog-", {{"PATH", path}}))
      << "the GTK self-test did not finish; see e2e-artifacts/gtk-side-browser-dialog-window.log";

  auto first = core::json::parse(read_file(selftest / "script.json"));
  ASSERT_TRUE(first && first->is_object()) << read_file(selftest / "script.json");
  ASSERT_FALSE(first->contains("error")) << *first;
  ASSERT_TRUE(first->value("loaded", false) && first->value("dialog", false)) << *first;
  auto covered = core::json::parse(read_file(selftest / "child-views.json"));
  ASSERT_TRUE(covered && covered->is_array() && covered->size() == 1u)
      << read_file(selftest / "child-views.json");
  EXPECT_FALSE(covered->at(0).value("mapped", true))
      << "the view stays over the dialog: " << covered->at(0);
  constexpr std::uint32_t kSideGreen = 0x22aa77;
  ASSERT_TRUE(fs::exists(selftest / "window-1.png")) << "no capture of the window under the dialog";
  EXPECT_EQ(pixels_of(selftest / "window-1.png", kSideGreen), 0u)
      << "the side page shows over the dialog (see "
         "e2e-artifacts/gtk-side-browser-dialog-window-1.png)";

  auto second = core::json::parse(read_file(selftest / "script-2.json"));
  ASSERT_TRUE(second && second->is_object()) << read_file(selftest / "script-2.json");
  ASSERT_TRUE(second->value("closed", false)) << *second;
  auto back = core::json::parse(read_file(selftest / "child-views-2.json"));
  ASSERT_TRUE(back && back->is_array() && back->size() == 1u)
      << read_file(selftest / "child-views-2.json");
  const Json& child = back->at(0);
  const Json& view = (*second)["view"];
  EXPECT_TRUE(child.value("mapped", false)) << "the view is back once the dialog closed: " << child;
  for (const char* key : {"x", "y", "width", "height"})
    EXPECT_NEAR(child.value(key, 0.0), view.value(key, 0.0), 2.0)
        << key << ": the view is back where the pane's box is: " << child << " " << view;
  EXPECT_GT(pixels_of(selftest / "window.png", kSideGreen), 1000u)
      << "the side page shows again (see e2e-artifacts/gtk-side-browser-dialog-window.png)";
#endif
}

// The git panel in the GTK window at its default width of 1200 px, beside the chat of a project
// with changed files: every row's actions, the last ("Delete") too, lie inside the panel, and the
// panel does not scroll sideways.
TEST_F(GtkWindowTest, AtTwelveHundredPixelsTheGitRowsFitTheirPanel) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!on_path("git")) GTEST_SKIP() << "git is not installed";
  const fs::path repo = root().parent_path() / "shop";
  fs::create_directories(repo / "src");
  auto git = [&](std::vector<std::string> args) {
    auto out = core::process::run({.program = "git",
                                   .args = std::move(args),
                                   .cwd = repo,
                                   .env = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                                           {"GIT_AUTHOR_NAME", "t"},
                                           {"GIT_AUTHOR_EMAIL", "t@t"},
                                           {"GIT_COMMITTER_NAME", "t"},
                                           {"GIT_COMMITTER_EMAIL", "t@t"}}},
                                  {.deadline = 30s});
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error());
  };
  git({"init", "-q", "-b", "main"});
  for (const char* f : {"src/checkout_controller.ts", "src/inventory_service.ts", "README.md"})
    std::ofstream(repo / f) << "first\n";
  git({"add", "-A"});
  git({"commit", "-q", "-m", "first"});
  for (const char* f : {"src/checkout_controller.ts", "src/inventory_service.ts", "README.md"})
    std::ofstream(repo / f) << "second\n";
  std::ofstream(repo / "src" / "payment_gateway_adapter.ts") << "new\n";
  fs::create_directories(root());
  const std::string now = "2026-03-01T10:00:00Z";
  std::ofstream(root() / "projects.json") << Json::array({{{"id", "p-shop"},
                                                           {"name", "shop"},
                                                           {"path", repo.string()},
                                                           {"trusted", true},
                                                           {"lastOpenedAt", now},
                                                           {"pathOk", true},
                                                           {"pinned", false},
                                                           {"system", false}}})
                                                 .dump();
  std::ofstream(root() / "sessions_index.json") << Json::array({{{"id", "s-shop"},
                                                                 {"projectId", "p-shop"},
                                                                 {"title", "Shop chat"},
                                                                 {"agentSessionId", nullptr},
                                                                 {"createdAt", now},
                                                                 {"updatedAt", now},
                                                                 {"modelId", nullptr},
                                                                 {"archived", false},
                                                                 {"pinned", false},
                                                                 {"scheduled", false},
                                                                 {"worktreeBranch", nullptr}}})
                                                       .dump();
  const fs::path selftest = root().parent_path() / "selftest";
  fs::create_directories(selftest);
  const std::string path = standin_path();
  std::ofstream(selftest / "script.js") << kPageHelpers << R"js(
const chat = await until(() => [...document.querySelectorAll('[data-testid="sidebar"] button')].find((b) => b.textContent.includes('Shop chat')));
if (!chat) return JSON.stringify({ error: 'no chat in the sidebar', page: document.body.innerText.slice(0, 2000) });
chat.click();
const toggle = await until(() => $('git-toggle'));
if (!toggle) return JSON.stringify({ error: 'no git panel' });
if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
const rows = await until(() => { const r = document.querySelectorAll('[data-testid="git-file"]'); return r.length >= 4 && r; });
if (!rows) return JSON.stringify({ error: 'no changed files', panel: $('git-panel')?.innerText });
await wait(500);
const panel = box($('git-panel'));
const tab = $('git-changes');
const lastActions = [...rows].map((row) => box([...row.querySelectorAll('.git-file-actions button')].pop()));
return JSON.stringify({ width: window.innerWidth, panel, lastActions,
  tabScroll: { scrollWidth: tab.scrollWidth, clientWidth: tab.clientWidth } });
)js";
  ASSERT_TRUE(run_window(selftest, "gtk-git-1200-", {{"PATH", path}}))
      << "the GTK self-test did not finish; see e2e-artifacts/gtk-git-1200-window.log";
  auto answer = core::json::parse(read_file(selftest / "script.json"));
  ASSERT_TRUE(answer && answer->is_object()) << read_file(selftest / "script.json");
  const Json& a = *answer;
  ASSERT_FALSE(a.contains("error")) << a;
  EXPECT_NEAR(a.value("width", 0.0), 1200.0, 1.0) << a;
  const double right = a["panel"].value("right", 0.0);
  for (const auto& action : a["lastActions"])
    EXPECT_LE(action.value("right", 1e9), right + 0.5)
        << "Delete lies past the panel's edge: " << a;
  EXPECT_LE(a["tabScroll"].value("scrollWidth", 1e9), a["tabScroll"].value("clientWidth", 0.0) + 1)
      << "the panel scrolls sideways: " << a;
#endif
}

// The chat's scrollbar stays under the Settings dialog: a long chat scrolled in a column the
// Evidence panel narrows (so that its scrollbar lies where the dialog opens), then Settings opened;
// the window is captured with the chat scrollable and again with its scrolling turned off, and the
// two agree where the scrollbar was, inside the dialog.
TEST_F(GtkWindowTest, TheChatsScrollbarStaysUnderTheSettingsDialog) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  fs::create_directories(root() / "sessions" / "s-long");
  const std::string now = "2026-03-01T10:00:00Z";
  std::ofstream(root() / "sessions_index.json") << Json::array({{{"id", "s-long"},
                                                                 {"projectId", nullptr},
                                                                 {"title", "Long chat"},
                                                                 {"agentSessionId", nullptr},
                                                                 {"createdAt", now},
                                                                 {"updatedAt", now},
                                                                 {"modelId", nullptr},
                                                                 {"archived", false},
                                                                 {"pinned", false},
                                                                 {"scheduled", false},
                                                                 {"worktreeBranch", nullptr}}})
                                                       .dump();
  Json rows = Json::array();
  for (int i = 0; i < 80; ++i)
    rows.push_back({{"id", "m" + std::to_string(i)},
                    {"role", i % 2 ? "assistant" : "user"},
                    {"content", "line " + std::to_string(i) + " of a chat long enough to scroll"},
                    {"createdAt", now}});
  std::ofstream(root() / "sessions" / "s-long" / "messages.json") << rows.dump();
  const fs::path selftest = root().parent_path() / "selftest";
  fs::create_directories(selftest);
  std::ofstream(selftest / "script.js") << kPageHelpers << R"js(
const chat = await until(() => [...document.querySelectorAll('[data-testid="sidebar"] button')].find((b) => b.textContent.includes('Long chat')));
if (!chat) return JSON.stringify({ error: 'no chat in the sidebar' });
chat.click();
const scroller = await until(() => { const l = document.querySelector('.virtual-list'); return l && l.scrollHeight > l.clientHeight + 200 && l; });
if (!scroller) return JSON.stringify({ error: 'the chat does not scroll' });
// a panel beside the chat narrows it, so that its scrollbar lies where the dialog opens
const panel = await until(() => $('evidence-toggle'));
if (!panel) return JSON.stringify({ error: 'no Evidence panel' });
if (panel.getAttribute('aria-expanded') !== 'true') panel.click();
await wait(500);
scroller.scrollTop = scroller.scrollHeight / 2;
window.location.hash = '#/settings/general';
const dialog = await until(() => $('settings-overlay'));
if (!dialog) return JSON.stringify({ error: 'no Settings dialog' });
await wait(800);
// the scrollbar shows while the chat scrolls
scroller.scrollTop += 40;
await wait(150);
const s = box(scroller);
const at = document.elementFromPoint(s.right - 3, s.y + s.height / 2);
return JSON.stringify({ width: window.innerWidth, height: window.innerHeight, scroller: s, dialog: box(dialog),
  clientWidth: scroller.clientWidth, offsetWidth: scroller.offsetWidth, hit: at?.closest('[data-testid="settings-overlay"]') ? 'dialog' : (at?.className ?? null) });
)js";
  std::ofstream(selftest / "script-2.js") << kPageHelpers << R"js(
document.querySelector('.virtual-list').style.overflowY = 'hidden';
await wait(300);
return JSON.stringify({ hidden: true });
)js";
  ASSERT_TRUE(run_window(selftest, "gtk-scrollbar-settings-", {{"PATH", standin_path()}}))
      << "the GTK self-test did not finish; see e2e-artifacts/gtk-scrollbar-settings-window.log";
  auto answer = core::json::parse(read_file(selftest / "script.json"));
  ASSERT_TRUE(answer && answer->is_object()) << read_file(selftest / "script.json");
  const Json& a = *answer;
  ASSERT_FALSE(a.contains("error")) << a;
  EXPECT_EQ(a.value("hit", ""), "dialog") << "the page itself puts the dialog there: " << a;
  const auto [w, h] = png_size(selftest / "window-1.png");
  ASSERT_GT(w, 0) << "no capture with the chat scrollable";
  // the page's box in the capture: the window's decorations, if any, lie above it
  const int dy = h - a.value("height", 0);
  const int dx = (w - a.value("width", 0)) / 2;
  const auto& d = a["dialog"];
  const auto& sc = a["scroller"];
  const int bar_left = static_cast<int>(sc.value("right", 0.0)) - 16;
  const int bar_right = static_cast<int>(sc.value("right", 0.0));
  const int top = static_cast<int>(d.value("y", 0.0)) + 1;
  const int bottom = static_cast<int>(d.value("bottom", 0.0)) - 1;
  ASSERT_LT(bar_right, static_cast<int>(d.value("right", 0.0)))
      << "the scrollbar lies outside the dialog: " << a;
  EXPECT_EQ(pixels_differing(selftest / "window-1.png", selftest / "window.png", dx + bar_left,
                             dy + top, dx + bar_right, dy + bottom),
            0u)
      << "the chat's scrollbar shows through the Settings dialog (see "
         "e2e-artifacts/gtk-scrollbar-settings-window-1.png): "
      << a;
#endif
}

}  // namespace
}  // namespace vorrel
