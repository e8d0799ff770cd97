/*
 * Keeps a file of chat turns in progress, so that turns cut off by a stop of the app can be
 * answered on a later run. open adds a record, add_group notes the agent process groups started
 * for it, and close removes it once the turn is answered. What is still on file later is handled
 * by answer_left, which ends the leftover processes, takes the records it can answer and replies
 * from a thread of its own. Access to the file goes through one process-wide mutex, and changes
 * also hold the file's store lock.
 */
#include "remote_im/turn_records.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/thread.hpp"
#include "remote_im/error_class.hpp"
#include "remote_im/files.hpp"
#include "remote_im/texts.hpp"
#include "store/atomic.hpp"
#include "store/store_lock.hpp"

namespace vorrel::remote_im::turn_records {
namespace {

using core::json::Json;
namespace fs = std::filesystem;

// What a chat gets for a turn whose host went away before the answer.
constexpr std::string_view kInterruptedDetail =
    "turn interrupted: the app stopped before the agent replied; send the message again";

// Not recursive, and held while the callbacks of open, close and take_left run. Such a callback
// must not call back into a function here that takes this mutex, or the thread blocks on itself.
std::mutex& records_mutex() {
  static std::mutex m;
  return m;
}

std::uint64_t unix_now() {
  const auto since = core::clock().now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number:
  // -1 would become 18446744073709551615.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Two 64-bit draws, each padded to 16 hex digits, give an id of 32 characters. The generator
// changes with each draw and is shared between threads, hence its own mutex.
std::string new_id() {
  static std::mutex m;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard lock(m);
  return fmt::format("{:016x}{:016x}", engine(), engine());
}

std::optional<TurnRecord> read_record(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  TurnRecord r;
  auto id = core::json::get_string(value, "id");
  auto channel = core::json::get_string(value, "channel");
  auto instance = core::json::get_string(value, "instanceId");
  auto chat = core::json::get_string(value, "chatId");
  // Without these four a record can be neither matched nor answered, so it is dropped. The other
  // fields fall back to empty values.
  if (!id || !channel || !instance || !chat) return std::nullopt;
  r.id = *id;
  r.channel = *channel;
  r.instance_id = *instance;
  r.chat_id = *chat;
  r.message_id = core::json::get_string(value, "messageId").value_or("");
  r.sender_id = core::json::get_string(value, "senderId").value_or("");
  r.thread_id = core::json::get_string(value, "threadId");
  if (const auto at = value.find("startedAt"); at != value.end() && at->is_number_unsigned())
    r.started_at = at->get<std::uint64_t>();
  if (const auto groups = value.find("agentGroups"); groups != value.end() && groups->is_array()) {
    for (const auto& g : *groups) {
      if (!g.is_object()) continue;
      const auto pgid = g.find("pgid");
      const auto ticks = g.find("startTicks");
      const auto boot = core::json::get_string(g, "bootId");
      if (pgid == g.end() || !pgid->is_number_unsigned() || ticks == g.end() ||
          !ticks->is_number_unsigned() || !boot)
        continue;
      const auto id = pgid->get<std::uint64_t>();
      // Group numbers 0 and 1 are refused because POSIX kill takes a negated group: 0 means the
      // caller's own group and -1 means every process it may signal. The upper bound keeps the
      // cast to pid_t from changing the number.
      if (id <= 1 || id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) continue;
      r.agent_groups.push_back(
          {static_cast<pid_t>(id), ticks->get<std::uint64_t>(), std::move(*boot)});
    }
  }
  return r;
}

core::json::OrderedJson write_record(const TurnRecord& r) {
  core::json::OrderedJson out = core::json::OrderedJson::object();
  out["id"] = r.id;
  out["channel"] = r.channel;
  out["instanceId"] = r.instance_id;
  out["chatId"] = r.chat_id;
  out["messageId"] = r.message_id;
  out["senderId"] = r.sender_id;
  out["threadId"] = core::json::or_null(r.thread_id);
  out["startedAt"] = r.started_at;
  // Left out when empty; read_record takes an absent list as no groups, so the record reads back
  // the same.
  if (!r.agent_groups.empty()) {
    auto groups = core::json::OrderedJson::array();
    for (const auto& g : r.agent_groups) {
      core::json::OrderedJson entry = core::json::OrderedJson::object();
      entry["pgid"] = static_cast<std::uint64_t>(g.pgid);
      entry["startTicks"] = g.start_ticks;
      entry["bootId"] = g.boot_id;
      groups.push_back(std::move(entry));
    }
    out["agentGroups"] = std::move(groups);
  }
  return out;
}

// A missing or damaged file holds no records; entries that cannot be read are dropped.
std::vector<TurnRecord> load(const fs::path& path) {
  // A file that does not exist yet is normal and gives no warning, unlike one that exists but does
  // not parse.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("turns") ||
      !(*parsed)["turns"].is_array()) {
    logging::warn(kLogTarget, "remote_im: unreadable turn records ignored");
    return {};
  }
  std::vector<TurnRecord> out;
  for (const auto& entry : (*parsed)["turns"])
    if (auto r = read_record(entry)) out.push_back(std::move(*r));
  return out;
}

// One load-change-save of the file under its store lock; the caller holds the records' mutex.
std::expected<void, std::string> update(
    const std::function<bool(std::vector<TurnRecord>&)>& change) {
  const auto path = records_path();
  // Taken before the load, so no other holder of the lock can write between reading and saving. If
  // it fails, `change` is not run at all and its captured results stay as they were.
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  auto records = load(path);
  std::expected<void, std::string> result;
  // `change` reports whether it altered the list. On false nothing is written and the result is
  // still success.
  if (change(records)) {
    core::json::OrderedJson list = core::json::OrderedJson::array();
    for (const auto& r : records) list.push_back(write_record(r));
    core::json::OrderedJson file = core::json::OrderedJson::object();
    file["turns"] = std::move(list);
    // Mode 0600 lets the owning user alone read the file, which holds chat and sender ids.
    result = store::atomic_write(path, core::json::pretty(file), 0600);
  }
  store_lock::release(std::move(*guard));
  return result;
}

}  // namespace

fs::path records_path() {
  return remote_dir() / "running-turns.json";
}

std::optional<std::string> open(const InboundMessage& message,
                                const std::function<bool()>& cancelled) {
  std::lock_guard lock(records_mutex());
  // Asked under the mutex, so no close or take_left can come between this check and the write. An
  // empty result means either cancelled or not written; the log tells the second case.
  if (cancelled && cancelled()) return std::nullopt;
  TurnRecord r;
  r.id = new_id();
  r.channel = message.channel;
  r.instance_id = message.instance_id;
  r.chat_id = message.chat_id;
  r.message_id = message.message_id;
  r.sender_id = message.sender_id;
  r.thread_id = message.thread_id;
  r.started_at = unix_now();
  auto written = update([&](std::vector<TurnRecord>& records) {
    records.push_back(r);
    return true;
  });
  if (!written) {
    logging::warn(kLogTarget, "remote_im: turn record write failed",
                  {logging::field("error", written.error())});
    return std::nullopt;
  }
  return r.id;
}

bool close(const std::string& id, const std::function<bool()>& answered) {
  std::lock_guard lock(records_mutex());
  // Evaluated under the mutex, together with the removal. While it says no, the record stays on
  // file for a later take_left.
  const bool done = answered();
  if (!done) return false;
  auto written = update([&](std::vector<TurnRecord>& records) {
    const auto before = records.size();
    std::erase_if(records, [&](const TurnRecord& r) { return r.id == id; });
    // An id that is no longer on file leaves the size unchanged, and the file is not rewritten.
    return records.size() != before;
  });
  if (!written)
    logging::warn(kLogTarget, "remote_im: turn record removal failed",
                  {logging::field("error", written.error())});
  // Tells that the turn was answered, not that its record is gone: a failed removal is logged and
  // still gives true.
  return true;
}

// The group goes to the record with this id. If that record has already been closed or taken,
// nothing is written and the caller is not told.
void add_group(const std::string& id, const agent_groups::Group& group) {
  std::lock_guard lock(records_mutex());
  auto written = update([&](std::vector<TurnRecord>& records) {
    for (auto& r : records) {
      if (r.id != id) continue;
      r.agent_groups.push_back(group);
      return true;
    }
    return false;
  });
  if (!written)
    logging::warn(kLogTarget, "remote_im: agent group record failed",
                  {logging::field("error", written.error())});
}

void end_left_groups(std::chrono::milliseconds grace) {
  std::vector<agent_groups::Group> groups;
  {
    // The groups are copied under the mutex, which is then let go, so that ending them, with a
    // grace time for each, does not hold up open and close.
    std::lock_guard lock(records_mutex());
    for (const auto& r : load(records_path()))
      groups.insert(groups.end(), r.agent_groups.begin(), r.agent_groups.end());
  }
  if (groups.empty()) return;
  for (const auto& g : groups) (void)agent_groups::end_left(g, grace);
  // Dropped only once they are ended: a host that dies during the sweep leaves them on record.
  std::lock_guard lock(records_mutex());
  auto written = update([&](std::vector<TurnRecord>& records) {
    bool changed = false;
    for (auto& r : records) {
      changed = changed || !r.agent_groups.empty();
      // Drops just the groups copied above. One added by add_group in the meantime is not in that
      // copy and stays, and the records themselves stay too, so their chats can still be answered.
      std::erase_if(r.agent_groups, [&](const agent_groups::Group& g) {
        return std::find(groups.begin(), groups.end(), g) != groups.end();
      });
    }
    return changed;
  });
  if (!written)
    logging::warn(kLogTarget, "remote_im: agent groups could not be dropped",
                  {logging::field("error", written.error())});
}

std::vector<TurnRecord> take_left(const std::function<bool(const TurnRecord&)>& can_answer) {
  std::lock_guard lock(records_mutex());
  std::vector<TurnRecord> taken;
  auto written = update([&](std::vector<TurnRecord>& records) {
    std::vector<TurnRecord> kept;
    // Splits the list in two. With records of instances a, b and a, where `can_answer` accepts a,
    // two are taken and b stays on file for a later call.
    for (auto& r : records) (can_answer(r) ? taken : kept).push_back(std::move(r));
    records = std::move(kept);
    return !taken.empty();
  });
  if (!written) {
    // Left in place rather than answered twice.
    logging::warn(kLogTarget, "remote_im: turn records could not be taken",
                  {logging::field("error", written.error())});
    // The save failed, so the file still lists the taken records; returning them as well would let
    // a later call hand them out again.
    return {};
  }
  return taken;
}

void answer_left(const std::shared_ptr<ImEngine>& engine) {
  // Before anything is answered: the processes the dead turns left end first.
  end_left_groups();
  std::set<std::string> registered;
  {
    // Held just long enough to copy the ids, and released before take_left locks the records'
    // mutex, so the two are not held together here.
    std::lock_guard lock(engine->instances_mutex);
    for (const auto& [id, instance] : engine->instances) registered.insert(id);
  }
  // A record whose instance is not registered stays on file, since there is nothing to send its
  // reply through yet.
  auto left = turn_records::take_left([&](const turn_records::TurnRecord& record) {
    return registered.contains(record.instance_id);
  });
  if (left.empty()) return;
  logging::warn(kLogTarget, "remote_im: answering chat turns interrupted by a stop",
                {logging::field("turns", std::to_string(left.size()))});
  // Replies are sent from their own thread, so the caller does not wait for them. The thread holds
  // its own shared pointer to the engine and owns the list, as both must outlive this call. The
  // records are already off the file by now, so a second call does not pick them up.
  core::start_detached_thread("remote-im-interrupted", [engine, left = std::move(left)] {
    const auto code = engine::reply_language(*engine);
    const auto text = engine::agent_error_text(
        code, bridge::classify_error(std::string(kInterruptedDetail)), kInterruptedDetail);
    for (const auto& record : left)
      (void)engine::reply(*engine, turn_records::message_of(record), text);
  });
}

// Rebuilds as much of the message as the record holds: where it came from and what to reply to.
// The text of the message was not recorded, so the result serves for replying and not for running
// the turn again.
InboundMessage message_of(const TurnRecord& record) {
  InboundMessage m;
  m.channel = record.channel;
  m.instance_id = record.instance_id;
  m.chat_id = record.chat_id;
  m.message_id = record.message_id;
  m.sender_id = record.sender_id;
  m.thread_id = record.thread_id;
  return m;
}

}  // namespace vorrel::remote_im::turn_records
