#pragma once
// Open permission requests and questions, and the choice of the agent's own option id for a
// decision: whatever the source of an answer, what goes back to the agent is one of the ids it
// offered, spelled as it spelled them (or a fixed fallback id when it offered none).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/session.hpp"

namespace vorrel::session_manager::events {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kMaxPermissionPreviewChars = 2000;

// The payload of "session://permission".
using PendingPermission = core::records::PermissionGate;

// Every request of one session still waiting for the user, in the order they came: the agent may
// ask again (a tool run beside another) before the first request is answered, and each one keeps
// the agent waiting until it is answered. `Request` has an `rpc_id`.
template <class Request>
class WaitingRequests {
 public:
  static constexpr std::size_t kMaxWaiting = 512;
  // A request taken out, with its place in the order so that it can be put back there.
  struct Taken {
    std::uint64_t order = 0;
    Request request;
  };
  // A request already held is refreshed in place; past the bound the oldest goes.
  void add(Request request) {
    if (auto it = std::ranges::find_if(entries_, held_with(request.rpc_id)); it != entries_.end()) {
      it->request = std::move(request);
      return;
    }
    if (entries_.size() >= kMaxWaiting) entries_.erase(entries_.begin());
    entries_.push_back({next_order_++, std::move(request)});
  }
  std::optional<Taken> take(std::uint64_t rpc_id) {
    auto it = std::ranges::find_if(entries_, held_with(rpc_id));
    if (it == entries_.end()) return std::nullopt;
    Taken out = std::move(*it);
    entries_.erase(it);
    return out;
  }
  void put_back(Taken taken) {
    if (std::ranges::any_of(entries_, held_with(taken.request.rpc_id))) return;
    auto at = std::ranges::upper_bound(entries_, taken.order, {}, &Taken::order);
    entries_.insert(at, std::move(taken));
  }
  bool holds(std::uint64_t rpc_id) const {
    return std::ranges::any_of(entries_, held_with(rpc_id));
  }
  // The one that came last, or none.
  const Request* newest() const { return entries_.empty() ? nullptr : &entries_.back().request; }
  std::vector<Request> oldest_first() const {
    std::vector<Request> out;
    out.reserve(entries_.size());
    for (const auto& t : entries_) out.push_back(t.request);
    return out;
  }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

 private:
  static auto held_with(std::uint64_t rpc_id) {
    return [rpc_id](const Taken& t) { return t.request.rpc_id == rpc_id; };
  }
  std::vector<Taken> entries_;  // in arrival order
  std::uint64_t next_order_ = 0;
};

using WaitingPermissions = WaitingRequests<PendingPermission>;

using AskUserOption = core::records::AskUserOption;
using AskUserQuestion = core::records::AskUserQuestion;
// The payload of "session://ask_user".
using PendingAskUser = core::records::QuestionGate;
using WaitingQuestions = WaitingRequests<PendingAskUser>;

// A plan the agent asks the user to review (exit plan mode), by its request.
struct PendingPlanReview {
  std::uint64_t rpc_id = 0;
  std::optional<std::string> tool_call_id;
  Json entries;                     // as the request sent them (null when none)
  std::optional<std::string> body;  // the plan's text
  bool operator==(const PendingPlanReview&) const = default;
};
using WaitingPlanReviews = WaitingRequests<PendingPlanReview>;

std::string pick_permission_option(std::string_view decision,
                                   std::optional<std::string_view> chosen_option_id,
                                   const Json& options, std::string_view tool_name);
std::string pick_allow_once_option(const Json& options);
std::string pick_reject_option(const Json& options);
std::optional<std::string> find_always_option(const Json& options);
std::string always_option_for_tool(std::string_view tool_name_or_kind);
std::optional<std::string> find_option_by_alias(const Json& options, std::string_view alias);
// Trimmed, ASCII lower-cased, "_" and "-" removed.
std::string normalize_option_token(std::string_view text);
std::optional<std::string> option_id(const Json& option);

std::string permission_preview(const Json& request, std::string_view title);
std::string permission_path(const Json& request);
std::string permission_command(const Json& request);
std::string permission_scope_key(std::string_view tool_name, std::string_view target);

}  // namespace vorrel::session_manager::events
