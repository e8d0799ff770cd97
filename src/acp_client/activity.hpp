#pragma once
// When the agent last showed signs of life, per agent session and for activity naming none.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::acp_client {

class ActivityRecord {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A present, non-empty id sets that session's time; anything else the default one.
  void touch(const std::optional<std::string>& session_id, TimePoint at);
  // The session's time when it has one, else the default one (which may be absent).
  std::optional<TimePoint> last(const std::optional<std::string>& session_id) const;
  void clear();

 private:
  mutable std::mutex sessions_mutex_;
  std::map<std::string, TimePoint> sessions_;
  mutable std::mutex default_mutex_;
  std::optional<TimePoint> default_;
};

// The newest lines the agent wrote to standard error, joined into error texts as context.
class StderrTail {
 public:
  static constexpr std::size_t kLines = 40;
  static constexpr std::size_t kBytes = 800;
  static constexpr std::string_view kTailMark = "; stderr: ";
  void push(std::string line);
  // The message with "; stderr: " and the kept lines (their last 800 bytes) appended; a message
  // that carries a tail already is left as it is.
  std::string with_tail(std::string_view message) const;
  // The kept lines, one a line.
  std::string text() const;
  // The agent's standard error has ended: every line it wrote is kept by now.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

}  // namespace vorrel::acp_client
