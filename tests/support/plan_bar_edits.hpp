#pragma once
// A writer of a chat's plan bar run beside other edits of it: each edit raises the bar's title,
// a count, by one through `edit_plan_chrome`, and every raise must still be in the file at the
// end. A writer that saves a bar read before the lock was taken undoes the raises made between.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session_manager/records/plan_bar.hpp"

namespace vorrel::testing {

// Starts the bar of `session_id` at "0" (with `start` for its other fields), runs `writer`
// `writes` times on this thread while `editors` threads keep raising the count until the writer
// is done; answers the title stored at the end and the title the raises add up to.
inline std::pair<std::string, std::string> plan_bar_raises_beside(
    const std::string& session_id, const std::function<void()>& writer,
    session_manager::control::PlanChromeStored start = {}, int writes = 24, int editors = 4) {
  namespace control = session_manager::control;
  start.title = "0";
  if (!control::save_plan_chrome(session_id, start)) return {"(not saved)", "0"};
  std::atomic<bool> done{false};
  std::atomic<int> raised{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < editors; ++i)
    threads.emplace_back([&] {
      while (!done.load()) {
        auto edited = control::edit_plan_chrome(session_id, [](control::PlanChromeStored& chrome) {
          chrome.title = std::to_string(std::stoi(chrome.title) + 1);
          return true;
        });
        if (edited && *edited) ++raised;
      }
    });
  for (int n = 0; n < writes; ++n) writer();
  done = true;
  for (auto& t : threads) t.join();
  const auto stored = control::load_plan_chrome(session_id);
  return {stored ? stored->title : std::string("(missing)"), std::to_string(raised.load())};
}

}  // namespace vorrel::testing
