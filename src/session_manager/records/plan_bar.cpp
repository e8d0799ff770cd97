#include "session_manager/records/plan_bar.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/session_id.hpp"
#include "store/store_lock.hpp"

namespace vorrel::session_manager::control {

namespace text = core::text;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string type_name(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return "integer";
  if (v.is_number_float()) return "floating point";
  return v.type_name();
}

std::string wrong_type(std::string_view key, const json& v, std::string_view expected) {
  return fmt::format("invalid type: {} at `{}`, expected {}", type_name(v), key, expected);
}

struct Reader {
  const json& object;
  std::optional<std::string> error;

  const json* find(std::string_view key) {
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
  }
  void text(std::string_view key, std::string& out) {
    if (const json* v = find(key)) {
      if (v->is_string())
        out = v->get<std::string>();
      else if (!error)
        error = wrong_type(key, *v, "a string");
    }
  }
  void flag(std::string_view key, bool& out) {
    if (const json* v = find(key)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else if (!error)
        error = wrong_type(key, *v, "a boolean");
    }
  }
  void id(std::string_view key, std::optional<std::uint64_t>& out) {
    if (const json* v = find(key); v && !v->is_null()) {
      if (v->is_number_unsigned())
        out = v->get<std::uint64_t>();
      else if (!error)
        error = wrong_type(key, *v, "u64");
    }
  }
  void optional_text(std::string_view key, std::optional<std::string>& out) {
    if (const json* v = find(key); v && !v->is_null()) {
      if (v->is_string())
        out = v->get<std::string>();
      else if (!error)
        error = wrong_type(key, *v, "a string");
    }
  }
};

json capped_entries(const json& entries) {
  if (!entries.is_array() || entries.size() <= kMaxPlanEntries) return entries;
  return json(entries.begin(), entries.begin() + kMaxPlanEntries);
}

// The entries as the record keeps them: read back from their text, so that invalid UTF-8 is
// replaced, into a sorted value first (an ordered one finds each key it adds by a walk over the
// keys it has: time growing with the square of an object's keys) and then copied in that order.
ordered_json ordered_entries(const json& entries) {
  return ordered_json(json::parse(core::json::compact(entries)));
}

}  // namespace

core::records::PlanChromeStored plan_chrome_record(const PlanChromeStored& c) {
  return {.title = c.title,
          .body = c.body,
          .entries = ordered_entries(c.entries),
          .waiting = c.waiting,
          .visible = c.visible,
          .rpc_id = c.rpc_id,
          .tool_call_id = c.tool_call_id,
          .bar_dismissed = c.bar_dismissed,
          .user_closed = c.user_closed,
          .closed_tool_call_id = c.closed_tool_call_id,
          .closed_rpc_id = c.closed_rpc_id,
          .gate_stale = c.gate_stale,
          .awaiting_agent_approval = c.awaiting_agent_approval,
          .updated_at = c.updated_at};
}

ordered_json to_json(const PlanChromeStored& c) {
  return core::records::to_json(plan_chrome_record(c));
}

std::expected<PlanChromeStored, std::string> plan_chrome_from_json(const json& value) {
  if (!value.is_object())
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct PlanChromeStored", type_name(value)));
  PlanChromeStored c;
  Reader r{value, std::nullopt};
  r.text("title", c.title);
  r.text("body", c.body);
  if (const json* e = r.find("entries")) c.entries = *e;
  r.flag("waiting", c.waiting);
  r.flag("visible", c.visible);
  r.id("rpcId", c.rpc_id);
  r.optional_text("toolCallId", c.tool_call_id);
  r.flag("barDismissed", c.bar_dismissed);
  r.flag("userClosed", c.user_closed);
  r.optional_text("closedToolCallId", c.closed_tool_call_id);
  r.id("closedRpcId", c.closed_rpc_id);
  r.flag("gateStale", c.gate_stale);
  r.flag("awaitingAgentApproval", c.awaiting_agent_approval);
  r.text("updatedAt", c.updated_at);
  if (r.error) return std::unexpected(*r.error);
  return c;
}

std::string plan_chrome_now() {
  return core::time::now_rfc3339(core::time::UtcSuffix::Offset);
}

std::string cap_plan_body(std::string_view body) {
  std::string out;
  out.reserve(std::min(body.size(), kMaxPlanBodyBytes + 3));
  for (char c : body)
    if (c != '\0') out.push_back(c);
  if (out.size() <= kMaxPlanBodyBytes) return out;
  // Back up over continuation bytes so that a character straddling the limit is left out whole.
  std::size_t cut = kMaxPlanBodyBytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  for (char c : std::string_view("\u2026")) out.push_back(c);
  return out;
}

namespace {

// The bar a file's bytes hold; nothing for a blank or damaged text.
std::optional<PlanChromeStored> chrome_of(const std::string& content) {
  if (text::trim_unicode(content).empty()) return std::nullopt;
  auto parsed = core::json::parse(content);
  if (!parsed) return std::nullopt;
  auto chrome = plan_chrome_from_json(*parsed);
  if (!chrome) return std::nullopt;
  return *chrome;
}

// The bar as it is stored: capped, stamped when it has no time yet.
std::string stored_bytes(const PlanChromeStored& chrome) {
  PlanChromeStored copy = chrome;
  copy.body = cap_plan_body(copy.body);
  copy.entries = capped_entries(copy.entries);
  if (copy.updated_at.empty()) copy.updated_at = plan_chrome_now();
  return core::json::pretty(to_json(copy));
}

std::expected<std::filesystem::path, std::string> chrome_path(std::string_view session_id) {
  auto id = text::trim_unicode(session_id);
  if (id.empty()) return std::unexpected("empty session id");
  auto dir = store::checked_session_dir(id);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  return *dir / kPlanChromeFile;
}

}  // namespace

std::optional<PlanChromeStored> load_plan_chrome(std::string_view session_id) {
  auto id = text::trim_unicode(session_id);
  if (id.empty()) return std::nullopt;
  auto dir = store::checked_session_dir(id);
  if (!dir) return std::nullopt;
  auto bytes = core::fs::read_file(*dir / kPlanChromeFile);
  if (!bytes) return std::nullopt;
  return chrome_of(*bytes);
}

std::expected<void, std::string> save_plan_chrome(std::string_view session_id,
                                                  const PlanChromeStored& chrome) {
  auto path = chrome_path(session_id);
  if (!path) return std::unexpected(path.error());
  const auto bytes = stored_bytes(chrome);
  auto guard = store_lock::acquire(*path);
  if (!guard) return std::unexpected(guard.error());
  // Callers build the new state on the one they loaded, which stood in as the fresh state when
  // the file could not be read: such a file is left as it is.
  if (auto current = core::fs::read_file_or_empty(*path); !current)
    return std::unexpected("read " + path->string() + ": " + core::fs::error_text(current.error()));
  auto written = store::atomic_write(*path, bytes);
  store_lock::release(std::move(*guard));
  return written;
}

std::expected<bool, std::string> edit_plan_chrome(
    std::string_view session_id, const std::function<bool(PlanChromeStored&)>& change) {
  auto path = chrome_path(session_id);
  if (!path) return std::unexpected(path.error());
  auto guard = store_lock::acquire(*path);
  if (!guard) return std::unexpected(guard.error());
  auto current = core::fs::read_file_or_empty(*path);
  if (!current)
    return std::unexpected("read " + path->string() + ": " + core::fs::error_text(current.error()));
  PlanChromeStored chrome = chrome_of(*current).value_or(PlanChromeStored{});
  if (!change(chrome)) return false;
  if (auto written = store::atomic_write(*path, stored_bytes(chrome)); !written)
    return std::unexpected(written.error());
  return true;
}

void settle_plan_chrome(std::string_view session_id) {
  if (text::trim_unicode(session_id).empty()) return;
  (void)edit_plan_chrome(session_id, [](PlanChromeStored& chrome) {
    if (!chrome.rpc_id && !chrome.gate_stale && !chrome.awaiting_agent_approval) return false;
    chrome.rpc_id.reset();
    chrome.gate_stale = true;
    chrome.waiting = false;
    chrome.updated_at = plan_chrome_now();
    return true;
  });
}

void plan_chrome_after_answer(std::string_view session_id, std::string_view decision) {
  const std::string word = text::ascii_lower(text::trim(decision));
  (void)edit_plan_chrome(session_id, [&](PlanChromeStored& chrome) {
    const auto previous_rpc = chrome.rpc_id;
    chrome.rpc_id.reset();
    chrome.waiting = false;
    chrome.gate_stale = false;
    chrome.awaiting_agent_approval = false;
    if (word == "approved") {
      chrome.visible = false;
      chrome.bar_dismissed = true;
    } else if (word == "abandoned") {
      chrome.user_closed = true;
      chrome.closed_rpc_id = previous_rpc;
      chrome.closed_tool_call_id = chrome.tool_call_id;
      chrome.visible = false;
      chrome.bar_dismissed = true;
    } else {
      chrome.waiting = true;
      const bool has_entries =
          !chrome.entries.is_null() && (!chrome.entries.is_array() || !chrome.entries.empty());
      chrome.visible = !text::trim_unicode(chrome.body).empty() || has_entries;
    }
    chrome.updated_at = plan_chrome_now();
    return true;
  });
}

}  // namespace vorrel::session_manager::control
