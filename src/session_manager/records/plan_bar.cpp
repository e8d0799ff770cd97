/*
 * Keeps a session's plan bar as one JSON file in the session's folder and changes it as its
 * approval gate moves on. Reading treats a missing, blank or damaged file as no bar, while both
 * write paths take the file's store lock, refuse a file that cannot be read and write atomically.
 * What is stored passes through one step that caps the body and entries and fills in a missing
 * time. Settling and answering a request go through the locked edit, so each starts from the bar
 * on disk.
 */
#include "session_manager/records/plan_bar.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/record_read.hpp"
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

// Keeps the first 200 entries of a longer array, so 250 become 200. A value that is not an array
// passes unchanged, whatever its size.
core::records::Unknown capped_entries(const core::records::Unknown& entries) {
  if (!entries.is_array() || entries.size() <= kMaxPlanEntries) return entries;
  return core::records::Unknown(entries.begin(), entries.begin() + kMaxPlanEntries);
}

}  // namespace

ordered_json to_json(const PlanChromeStored& c) {
  return core::records::to_json(c);
}

std::expected<PlanChromeStored, std::string> plan_chrome_from_json(const json& value) {
  return core::records::read_json<PlanChromeStored>(value, "chrome");
}

std::string plan_chrome_now() {
  return core::time::now_rfc3339(core::time::UtcSuffix::Offset);
}

std::string cap_plan_body(std::string_view body) {
  std::string out;
  // The three extra bytes are room for the ellipsis, which takes three bytes in UTF-8.
  out.reserve(std::min(body.size(), kMaxPlanBodyBytes + 3));
  // NULs go before the length is measured, so 200,001 bytes with one NUL among them fit and are
  // not cut.
  for (char c : body)
    if (c != '\0') out.push_back(c);
  if (out.size() <= kMaxPlanBodyBytes) return out;
  // Back up over continuation bytes so that a character straddling the limit is left out whole.
  std::size_t cut = kMaxPlanBodyBytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  // A three-byte character starting at byte 199,999 moves the cut back from 200,000 to 199,999,
  // and the ellipsis brings the result to 200,002 bytes. The result may thus exceed the limit by
  // up to three bytes, but capping it again gives the same text, so loading and storing a bar adds
  // no second ellipsis.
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
  // Works on a copy, so the caller's bar keeps its full body and entries.
  PlanChromeStored copy = chrome;
  copy.body = cap_plan_body(copy.body);
  copy.entries = capped_entries(copy.entries);
  // A time the caller set is kept; only an empty one is filled in.
  if (copy.updated_at.empty()) copy.updated_at = plan_chrome_now();
  return core::json::pretty(to_json(copy));
}

std::expected<std::filesystem::path, std::string> chrome_path(std::string_view session_id) {
  auto id = text::trim_unicode(session_id);
  if (id.empty()) return std::unexpected("empty session id");
  auto dir = store::checked_session_dir(id);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // The write paths need the folder for the lock and the file. A folder that already exists is no
  // error here, and loading does not come this way, so a read creates nothing.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  return *dir / kPlanChromeFile;
}

}  // namespace

// Every failure gives nothing, from a bad id to damaged JSON, so a caller cannot tell a missing
// bar from an unreadable one.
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
  // The bytes are built before the lock is taken, which keeps the time under it short.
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
  // A blank or damaged file counts as a fresh bar here, so a change that answers true replaces its
  // content.
  PlanChromeStored chrome = chrome_of(*current).value_or(PlanChromeStored{});
  if (!change(chrome)) return false;
  if (auto written = store::atomic_write(*path, stored_bytes(chrome)); !written)
    return std::unexpected(written.error());
  return true;
}

void settle_plan_chrome(std::string_view session_id) {
  if (text::trim_unicode(session_id).empty()) return;
  (void)edit_plan_chrome(session_id, [](PlanChromeStored& chrome) {
    // A bar with no request, no stale mark and no awaited approval has nothing to settle, and
    // answering false leaves the file and its time untouched.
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
    // Kept before the reset below, because an abandoned plan records which request it was closed
    // for.
    const auto previous_rpc = chrome.rpc_id;
    chrome.rpc_id.reset();
    chrome.waiting = false;
    chrome.gate_stale = false;
    chrome.awaiting_agent_approval = false;
    if (word == "approved") {
      chrome.visible = false;
      chrome.bar_dismissed = true;
    } else if (word == "abandoned") {
      // The request and tool call ids are stored with the closing, so that it stays tied to that
      // one request.
      chrome.user_closed = true;
      chrome.closed_rpc_id = previous_rpc;
      chrome.closed_tool_call_id = chrome.tool_call_id;
      chrome.visible = false;
      chrome.bar_dismissed = true;
    } else {
      // Raises again the flag cleared above: any word other than the two decisions leaves the plan
      // open.
      chrome.waiting = true;
      // Null and an empty array count as no entries; any other value that is not an array counts
      // as having some.
      const bool has_entries =
          !chrome.entries.is_null() && (!chrome.entries.is_array() || !chrome.entries.empty());
      chrome.visible = !text::trim_unicode(chrome.body).empty() || has_entries;
    }
    chrome.updated_at = plan_chrome_now();
    return true;
  });
}

}  // namespace vorrel::session_manager::control
