/*
 * Reads and writes the list of automations as one JSON array in `automations.json` under the data
 * root. Parsing is strict: one bad record fails the whole text, except for a bad `firing` value,
 * which is dropped. Plain loads take no lock and turn a failure into an empty list, while changes
 * run read, edit and write under one store lock and report their errors. The single-record edits
 * at the end all go through `edit_automation`, which builds on `update_automations`.
 */
#include "automations/record.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::automation {

namespace {

using JsonValue = core::json::Json;

// The error text names the key, and it travels unchanged up through `record_from_json` to the
// caller of `parse_file_text`.
std::expected<std::string, std::string> required_text(const JsonValue& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::unexpected(std::string("missing field `") + key + "`");
  if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`");
  return it->get<std::string>();
}

// Present with a value of its type, null where null is allowed, or missing (the default).
std::expected<void, std::string> optional_text(const JsonValue& o, const char* key, bool nullable,
                                               std::optional<std::string>& out) {
  // `out` is written on success with a string only, so a missing or null key leaves whatever
  // default the caller put there.
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (it->is_null() && nullable) return {};
  if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`");
  out = it->get<std::string>();
  return {};
}

std::expected<TimePoint, std::string> read_time(const JsonValue& value, const char* key) {
  if (!value.is_string()) return std::unexpected(std::string("invalid type for `") + key + "`");
  auto t = core::time::parse_rfc3339(value.get<std::string>());
  if (!t) return std::unexpected(std::string("invalid date-time in `") + key + "`");
  return *t;
}

// There are three outcomes to tell apart: an error for a malformed value, an empty optional for a
// missing or null key, and a time. Callers must test the outer `expected` before reading the inner
// optional.
std::expected<std::optional<TimePoint>, std::string> optional_time(const JsonValue& o,
                                                                   const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<TimePoint>{};
  auto t = read_time(*it, key);
  if (!t) return std::unexpected(t.error());
  return std::optional<TimePoint>(*t);
}

// A `firing` value this reader cannot use is dropped rather than failing the record: it only
// guides the recovery of an interrupted run.
std::optional<Firing> firing_from_json(const JsonValue& o) {
  if (!o.is_object()) return std::nullopt;
  Firing f;
  auto at = o.find("at");
  if (at == o.end()) return std::nullopt;
  auto t = read_time(*at, "at");
  if (!t) return std::nullopt;
  f.at = *t;
  // Here the error text is discarded, because the caller only learns whether there is a usable
  // `Firing`.
  if (!optional_text(o, "sessionId", true, f.session_id)) return std::nullopt;
  auto last = optional_time(o, "lastRunAt");
  auto next = optional_time(o, "nextRunAt");
  if (!last || !next) return std::nullopt;
  f.last_run_at = *last;
  f.next_run_at = *next;
  // A missing flag keeps the default of `Firing`; a flag of another type, null included, drops the
  // whole value.
  for (auto [key, member] : {std::pair{"sending", &f.sending}, std::pair{"enabled", &f.enabled}})
    if (auto it = o.find(key); it != o.end()) {
      if (!it->is_boolean()) return std::nullopt;
      *member = it->get<bool>();
    }
  return f;
}

// Builds one record or stops at the first error. `id`, `title`, `prompt`, `createdAt` and
// `updatedAt` must be present; other keys may be missing and then leave the member's default.
// Unknown keys are ignored, so they are gone after the next write.
std::expected<Automation, std::string> record_from_json(const JsonValue& o) {
  if (!o.is_object()) return std::unexpected("record is not an object");
  Automation a;
  auto id = required_text(o, "id");
  auto title = required_text(o, "title");
  auto prompt = required_text(o, "prompt");
  if (!id) return std::unexpected(id.error());
  if (!title) return std::unexpected(title.error());
  if (!prompt) return std::unexpected(prompt.error());
  a.id = *id;
  a.title = *title;
  a.prompt = *prompt;
  if (auto it = o.find("enabled"); it != o.end()) {
    if (!it->is_boolean()) return std::unexpected("invalid type for `enabled`");
    a.enabled = it->get<bool>();
  }
  for (auto [key, member] : {std::pair{"projectId", &a.project_id},
                             std::pair{"modelId", &a.model_id}, std::pair{"effort", &a.effort}})
    if (auto ok = optional_text(o, key, true, *member); !ok) return std::unexpected(ok.error());
  // Unlike the three keys above, null is refused here, since these members are plain strings with
  // no empty state of their own.
  for (auto [key, member] : {std::pair{"frequency", &a.frequency}, std::pair{"time", &a.time},
                             std::pair{"notify", &a.notify}}) {
    std::optional<std::string> value;
    if (auto ok = optional_text(o, key, false, value); !ok) return std::unexpected(ok.error());
    if (value) *member = *value;
  }
  if (auto it = o.find("weekdays"); it != o.end()) {
    if (!it->is_array()) return std::unexpected("invalid type for `weekdays`");
    for (const auto& day : *it) {
      // The integer test comes first so that `get` never sees a string or a fraction. The range is
      // that of the `uint8_t` the day is stored in, not that of a week: 255 passes, while 256 and
      // -1 fail the record.
      if (!day.is_number_integer() || day.get<std::int64_t>() < 0 || day.get<std::int64_t>() > 255)
        return std::unexpected("invalid value in `weekdays`");
      a.weekdays.push_back(static_cast<std::uint8_t>(day.get<std::int64_t>()));
    }
  }
  for (auto [key, member] :
       {std::pair{"createdAt", &a.created_at}, std::pair{"updatedAt", &a.updated_at}}) {
    auto it = o.find(key);
    if (it == o.end()) return std::unexpected(std::string("missing field `") + key + "`");
    auto t = read_time(*it, key);
    if (!t) return std::unexpected(t.error());
    *member = *t;
  }
  auto last = optional_time(o, "lastRunAt");
  auto next = optional_time(o, "nextRunAt");
  if (!last) return std::unexpected(last.error());
  if (!next) return std::unexpected(next.error());
  a.last_run_at = *last;
  a.next_run_at = *next;
  // A dropped `firing` looks the same as an absent one, and the next write of the list no longer
  // carries it.
  if (auto it = o.find("firing"); it != o.end()) a.firing = firing_from_json(*it);
  return a;
}

// The stable sort keeps file order among equal times: records updated at 10:00, 12:00 and 10:00
// come out as the 12:00 one, then the two 10:00 ones as they stood.
void sort_newest_first(std::vector<Automation>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Automation& l, const Automation& r) {
    return l.updated_at > r.updated_at;
  });
}

// `Missing` and `Unreadable` are kept apart for `update_automations`: it may start from an empty
// list in the first case, but must stop in the second or it would write over records it could not
// read.
enum class FileState { Missing, Read, Unreadable };

FileState read_file(const std::filesystem::path& path, std::string& text) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return FileState::Missing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileState::Unreadable;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.bad() ? FileState::Unreadable : FileState::Read;
}

// Edits the first record with this id, so with duplicate ids only the one nearest the front
// changes. When `edit` fails, the element may be half changed, and the caller must not save the
// list.
std::expected<Automation, std::string> first_with_id(
    std::vector<Automation>& list, std::string_view id,
    const std::function<std::expected<void, std::string>(Automation&)>& edit) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Automation& a) { return a.id == id; });
  if (it == list.end()) return std::unexpected("automation not found");
  if (auto ok = edit(*it); !ok) return std::unexpected(ok.error());
  // Stamped after `edit`, so a time set there is overwritten. The record then sorts to the front
  // at the next read.
  it->updated_at = core::clock().now();
  return *it;
}

}  // namespace

nlohmann::ordered_json to_json(const Automation& a) {
  return core::records::to_json(a);
}

std::string to_file_text(const std::vector<Automation>& list) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& a : list) array.push_back(to_json(a));
  return core::json::pretty(array);
}

// All or nothing: `[]` gives an empty list, but one invalid record among ten good ones gives an
// error and no records. Blank text is an error too, which is why `update_automations` tests for it
// before calling.
std::expected<std::vector<Automation>, std::string> parse_file_text(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '[')
    return std::unexpected("not a JSON array");
  auto parsed = core::json::parse(text, {.reject_duplicate_keys = true});
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<Automation> out;
  for (const auto& element : *parsed) {
    auto record = record_from_json(element);
    if (!record) return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

std::filesystem::path automations_path() {
  return store::app_data_root() / "automations.json";
}

// A missing, unreadable or unparsable file gives an empty list, so an empty result does not prove
// that there are no automations. Nothing is moved or rewritten here.
std::vector<Automation> load_automations() {
  (void)store::ensure_data_dirs();
  std::string text;
  if (read_file(automations_path(), text) != FileState::Read) return {};
  auto list = parse_file_text(text);
  if (!list) return {};
  sort_newest_first(*list);
  return std::move(*list);
}

// Replaces the whole file without looking at its content. A change that depends on the stored
// records belongs in `update_automations`, which reads them under the same lock it writes under.
std::expected<void, std::string> save_automations(const std::vector<Automation>& list) {
  (void)store::ensure_data_dirs();
  const auto path = automations_path();
  const auto text = to_file_text(list);
  auto lock = store_lock::acquire(path);
  if (!lock) return std::unexpected(lock.error());
  auto written = store::atomic_write(path, text);
  store_lock::release(std::move(*lock));
  return written;
}

// The lock is taken before the read, so no other holder of it can write between this read and this
// write. `change` gets the list newest first and answers true to save, false to leave the file
// alone, or an error, which also skips the write.
std::expected<void, std::string> update_automations(const Change<bool>& change) {
  (void)store::ensure_data_dirs();
  const auto path = automations_path();
  auto lock = store_lock::acquire(path);
  if (!lock) return std::unexpected(lock.error());
  std::string text;
  std::vector<Automation> list;
  const auto state = read_file(path, text);
  if (state == FileState::Unreadable) return std::unexpected("read automations.json failed");
  // A blank file counts as an empty list and is not quarantined.
  if (state == FileState::Read && text.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto parsed = parse_file_text(text);
    if (parsed) {
      list = std::move(*parsed);
    } else if (auto moved = store::detail::quarantine(path, parsed.error()); !moved) {
      return std::unexpected(moved.error());
    }
  }
  sort_newest_first(list);
  auto save = change(list);
  if (!save) return std::unexpected(save.error());
  if (!*save) return {};
  return store::atomic_write(path, to_file_text(list));
}

// Returns the record as saved, with its new `updated_at`. An unknown id or a failed `edit` comes
// back as the error and nothing is written.
std::expected<Automation, std::string> edit_automation(
    std::string_view id, const std::function<std::expected<void, std::string>(Automation&)>& edit) {
  std::optional<Automation> changed;
  auto done =
      update_automations([&](std::vector<Automation>& list) -> std::expected<bool, std::string> {
        auto record = first_with_id(list, id, edit);
        if (!record) return std::unexpected(record.error());
        changed = std::move(*record);
        return true;
      });
  if (!done) return std::unexpected(done.error());
  // `changed` is set whenever `done` holds, because the lambda returns true only after filling it
  // and never returns false.
  return *changed;
}

// An empty `next_run` clears the stored time. `firing` is not touched here.
std::expected<Automation, std::string> mark_automation_run(std::string_view id, TimePoint ran_at,
                                                           std::optional<TimePoint> next_run) {
  return edit_automation(id, [&](Automation& a) -> std::expected<void, std::string> {
    a.last_run_at = ran_at;
    a.next_run_at = next_run;
    return {};
  });
}

// Only the flag and `updated_at` change; `next_run_at` keeps its earlier value even if that has
// passed.
std::expected<Automation, std::string> set_automation_enabled(std::string_view id, bool enabled) {
  return edit_automation(id, [&](Automation& a) -> std::expected<void, std::string> {
    a.enabled = enabled;
    return {};
  });
}

// Since it relies on `load_automations`, a file that cannot be read or parsed answers false.
bool any_enabled() {
  auto list = load_automations();
  return std::any_of(list.begin(), list.end(), [](const Automation& a) { return a.enabled; });
}

}  // namespace vorrel::automation
