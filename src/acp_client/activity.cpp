#include "acp_client/activity.hpp"

#include <fmt/format.h>

namespace vorrel::acp_client {

void ActivityRecord::touch(const std::optional<std::string>& session_id, TimePoint at) {
  if (session_id && !session_id->empty()) {
    std::lock_guard lock(sessions_mutex_);
    sessions_[*session_id] = at;
  } else {
    std::lock_guard lock(default_mutex_);
    default_ = at;
  }
}

std::optional<ActivityRecord::TimePoint> ActivityRecord::last(
    const std::optional<std::string>& session_id) const {
  if (session_id && !session_id->empty()) {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(*session_id);
    if (it != sessions_.end()) return it->second;
  }
  std::lock_guard lock(default_mutex_);
  return default_;
}

void ActivityRecord::clear() {
  {
    std::lock_guard lock(sessions_mutex_);
    sessions_.clear();
  }
  std::lock_guard lock(default_mutex_);
  default_.reset();
}

void StderrTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  while (lines_.size() > kLines) lines_.pop_front();
}

std::string StderrTail::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& line : lines_) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

void StderrTail::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool StderrTail::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::string StderrTail::with_tail(std::string_view message) const {
  // A text made with the tail already (a request the agent's exit failed, passed on) keeps its one.
  if (message.find(kTailMark) != std::string_view::npos) return std::string(message);
  std::string joined;
  {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (!joined.empty()) joined += " | ";
      joined += line;
    }
  }
  if (joined.empty()) return std::string(message);
  std::string tail;
  if (joined.size() > kBytes) {
    std::size_t cut = joined.size() - kBytes;
    while (cut < joined.size() && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) ++cut;
    tail = "\u2026" + joined.substr(cut);
  } else {
    tail = std::move(joined);
  }
  return fmt::format("{}{}{}", message, kTailMark, tail);
}

}  // namespace vorrel::acp_client
