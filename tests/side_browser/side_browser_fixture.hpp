/*
 * Runs the side browser commands without a desktop: FakeViews takes the place of the platform's
 * views, and SideBrowserTest wires it to a runtime, a command table and an event emitter. A test
 * queues its dialog answers first, then invokes a command or a view's handler, and reads the
 * outcome from the recorded events, dialog names and scripts. Downloads may finish on other
 * threads, so the fixture's mutex guards what the callbacks record, and its condition variable
 * wakes wait_closed. FakeViews has a lock of its own, which it lets go before calling any handler.
 */
#pragma once
// The side browser commands over an in-memory set of child views (navigations report started
// and finished at once, scripts answer from a test function), a desktop whose save dialog
// answers from a list (or stays open until the test answers it), and the events they send.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "platform/child_views.hpp"
#include "side_browser/host.hpp"
#include "support/standin_env.hpp"

namespace vorrel::side_browser_host::testing {

using namespace std::chrono_literals;
namespace cv = platform::child_views;
using platform::Status;

class FakeViews final : public cv::Backend {
 public:
  // The url follows navigation, while spec.url stays what it was at creation.
  struct View {
    cv::Spec spec;
    std::string url;
    std::vector<cv::Cookie> cookies;
    std::vector<std::string> scripts;
  };
  // Answers an evaluation; nothing: it never answers.
  std::function<std::optional<std::string>(const std::string& label, const std::string& script)>
      answer;
  // False: a shell that keeps only a model of its views.
  bool renders = true;
  bool renders_pages() const override { return renders; }

  // The label and address are copied out before the spec is moved into the map, because load needs
  // them afterwards. A label already in use is an error and leaves the existing view as it was.
  Status add(cv::Spec spec) override {
    std::string label = spec.label, url = spec.url;
    {
      // The lock ends with this block: load takes the same non-recursive mutex through handlers,
      // and would deadlock if it were still held.
      std::lock_guard lock(m);
      if (views.contains(label)) return std::unexpected(std::string("exists"));
      views[label] = View{std::move(spec), url, {}, {}};
    }
    load(label, url);
    return {};
  }
  bool exists(const std::string& label) const override {
    std::lock_guard lock(m);
    return views.contains(label);
  }
  std::optional<cv::ViewInfo> info(const std::string& label) const override {
    std::lock_guard lock(m);
    auto it = views.find(label);
    if (it == views.end()) return std::nullopt;
    const auto& s = it->second.spec;
    return cv::ViewInfo{label, s.window_label, it->second.url, s.x, s.y, s.width, s.height};
  }
  std::vector<std::string> labels() const override {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& [l, v] : views) out.push_back(l);
    return out;
  }
  // The label must exist: at throws for an unknown one, here and in the other methods that use it.
  Status set_bounds(const std::string& label, double x, double y, double w, double h) override {
    std::lock_guard lock(m);
    auto& s = views.at(label).spec;
    s.x = x, s.y = y, s.width = w, s.height = h;
    return {};
  }
  Status navigate(const std::string& label, const std::string& url) override {
    {
      std::lock_guard lock(m);
      // Stored before load runs, so a page-load handler that asks for the view's address gets the
      // new one.
      views.at(label).url = url;
    }
    load(label, url);
    return {};
  }
  Status reload(const std::string& label) override {
    load(label, info(label)->url);
    return {};
  }
  // Closing a label that isn't there succeeds as well.
  Status close(const std::string& label) override {
    std::lock_guard lock(m);
    views.erase(label);
    return {};
  }
  // The script is recorded even when nobody wants a result, so tests can inspect fire-and-forget
  // scripts. The answer function and the callback both run before this returns, outside the lock.
  Status eval(const std::string& label, const std::string& script, cv::EvalDone done) override {
    {
      std::lock_guard lock(m);
      views.at(label).scripts.push_back(script);
    }
    // Success here means only that the script was accepted. If no answer function is set, or it
    // returns nothing, done is never called and the caller has to time out.
    if (!done || !answer) return {};
    if (auto a = answer(label, script)) done(*a);
    return {};
  }
  std::vector<cv::Cookie> cookies(const std::string& label, const std::string& url) const override {
    std::lock_guard lock(m);
    std::vector<cv::Cookie> out;
    for (const auto& c : views.at(label).cookies)
      if (url.empty() || url.find("://" + c.domain) != std::string::npos) out.push_back(c);
    return out;
  }
  // Changes the address without reporting a page load, unlike navigate.
  void set_url(const std::string& label, const std::string& url) {
    std::lock_guard lock(m);
    views.at(label).url = url;
  }
  void add_cookie(const std::string& label, cv::Cookie c) {
    std::lock_guard lock(m);
    views.at(label).cookies.push_back(std::move(c));
  }
  // Returns a copy, so the handlers can be called with the lock released.
  cv::Handlers handlers(const std::string& label) {
    std::lock_guard lock(m);
    return views.at(label).spec.handlers;
  }
  std::vector<std::string> scripts(const std::string& label) {
    std::lock_guard lock(m);
    return views.at(label).scripts;
  }

 private:
  void load(const std::string& label, const std::string& url) {
    auto h = handlers(label);
    if (!h.page_load) return;
    h.page_load(label, platform::PageLoad::Started, url);
    h.page_load(label, platform::PageLoad::Finished, url);
  }
  mutable std::mutex m;
  std::map<std::string, View> views;
};

class SideBrowserTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    platform::child_views::install(views);
    Desktop d;
    // Only the window "main" exists; a create that names another one is refused.
    d.window_exists = [](const std::string& w) { return w == "main"; };
    d.save_dialog = [this](const platform::SaveDialog& dialog) {
      std::lock_guard lock(mutex);
      // The offered name is recorded before the answer is chosen, so it is there for cancelled and
      // held dialogs too.
      dialogs.push_back(dialog.default_name);
      changed.notify_all();
      std::promise<platform::DialogAnswer> answer;
      // Taken before the promise may be moved into held, after which it could no longer give out
      // its future.
      auto future = answer.get_future();
      if (hold_dialogs) {
        held.push_back(std::move(answer));
      } else if (answers.empty()) {
        // With nothing queued the dialog counts as cancelled, so a test that forgets answer_dialog
        // sees a cancel and doesn't hang.
        answer.set_value(std::optional<std::string>());
      } else {
        answer.set_value(answers.front());
        answers.pop_front();
      }
      return future;
    };
    d.reveal = [this](const std::string& path) {
      std::lock_guard lock(mutex);
      revealed.push_back(path);
    };
    states.manage(std::make_shared<Desktop>(std::move(d)));
    commands::register_side_browser_commands(table);
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
      changed.notify_all();
    });
  }
  // The installed backend is shared by the whole process, so it must not outlast this test.
  void TearDown() override { platform::child_views::install(nullptr); }

  commands::Result call(std::string name, commands::Json payload = commands::Json::object()) {
    return commands::invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
  // A failed assertion ends only this helper; the calling test's body goes on.
  void create(const std::string& label, const std::string& url) {
    auto got = call("side_browser_create", {{"label", label},
                                            {"url", url},
                                            {"windowLabel", "main"},
                                            {"x", 10},
                                            {"y", 20},
                                            {"width", 300},
                                            {"height", 200}});
    ASSERT_TRUE(got) << got.error();
  }
  // Answers are used in the order they were queued, one per dialog, so queue them before the
  // action that opens the dialog.
  void answer_dialog(std::optional<std::string> path) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(path));
  }
  std::vector<nlohmann::json> payloads(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  // The first download event that closes a download (finished or cancelled).
  std::optional<nlohmann::json> wait_closed(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    std::optional<nlohmann::json> found;
    changed.wait_for(lock, limit, [&] {
      for (const auto& e : events)
        if (e.name == "side-browser://download" && e.payload["phase"] != "requested") {
          found = e.payload;
          return true;
        }
      return false;
    });
    return found;
  }

  std::shared_ptr<FakeViews> views = std::make_shared<FakeViews>();
  core::Runtime runtime{{.workers = 2, .blocking_threads = 4}};
  core::StateRegistry states;
  core::Emitter emitter;
  // Declared after the runtime, states and emitter because it is built from them, and members are
  // built in order of declaration.
  App app{runtime, states, emitter};
  commands::CommandTable table;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<core::Event> events;
  std::deque<std::optional<std::string>> answers;
  // Held: a dialog stays open until the test answers it through `held`.
  bool hold_dialogs = false;
  std::vector<std::promise<platform::DialogAnswer>> held;
  std::vector<std::string> dialogs, revealed;
};

}  // namespace vorrel::side_browser_host::testing
