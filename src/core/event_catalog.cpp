/*
 * Merges the event and record tables of the areas into one catalogue, built on first use and kept
 * from then on, and checks JSON values against the shapes its records are written in. Finding an
 * event is a binary search that relies on the merged table being sorted by name. A check enters at
 * `shape_mismatches` and descends through `check_fields`, `check_type` and `matches_atom`, which
 * call one another for nested values. Mismatches are collected as texts with the path of the
 * value, so one call can report several.
 */
#include "core/event_catalog.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/results/groups.hpp"

namespace vorrel::core::events {

std::span<const Tables* const> catalog_groups() {
  // Static, because the returned span only points at the array. The order here sets the order of
  // the merged records, and of events that share a name.
  static const Tables* const groups[] = {
      &session_records_group(), &session_state_group(), &workspace_group(),  &agent_setup_group(),
      &diagnostics_group(),     &desktop_group(),       &connections_group()};
  return groups;
}

namespace {

struct Merged {
  std::vector<EventInfo> events;
  std::vector<RecordInfo> records;
};

// Every area's group, once: records in declaration order, each (name, fields) once; events sorted
// by name (a name declared twice stays twice, side by side, for the catalogue's test). A group
// declares events only: a command's answer is declared by its body, in the command table.
const Merged& merged() {
  // A local static is initialised once even with several threads calling, and the tables do not
  // change afterwards, so spans and pointers into them stay valid.
  static const Merged tables = [] {
    Merged m;
    const auto groups = catalog_groups();
    const auto add_record = [&](const RecordInfo& record) {
      // Two records with one name but different fields are both kept; `Records::find` then returns
      // the earlier one.
      if (std::none_of(m.records.begin(), m.records.end(), [&](const RecordInfo& known) {
            return known.name == record.name && known.fields == record.fields;
          }))
        m.records.push_back(record);
    };
    for (const Tables* group : groups) {
      m.events.insert(m.events.end(), group->events.begin(), group->events.end());
      for (const auto& record : group->records) add_record(record);
    }
    // `find_event` needs this order, and the stable sort keeps events of the same name in group
    // order.
    std::stable_sort(m.events.begin(), m.events.end(),
                     [](const EventInfo& a, const EventInfo& b) { return a.name < b.name; });
    return m;
  }();
  return tables;
}

}  // namespace

std::span<const EventInfo> event_catalog() {
  return merged().events;
}

std::span<const RecordInfo> event_records() {
  return merged().records;
}

std::optional<EventInfo> find_event(std::string_view name) {
  const auto& events = merged().events;
  // Finds the first event whose name is not less than `name`. For an absent name that is its next
  // neighbour or the end, hence the test below; of two equal names the first is returned.
  auto it = std::lower_bound(events.begin(), events.end(), name,
                             [](const EventInfo& e, std::string_view n) { return e.name < n; });
  if (it == events.end() || it->name != name) return std::nullopt;
  return *it;
}

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Splitting `string | null` by `|` gives `string` and `null`, and an empty text gives one empty
// part. `by` must not be empty, or `at` would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view by) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    auto next = text.find(by, at);
    out.push_back(trimmed(text.substr(at, next == std::string_view::npos ? next : next - at)));
    if (next == std::string_view::npos) return out;
    at = next + by.size();
  }
}

// One colon anywhere makes the shape a list of fields, so a type standing alone must not contain
// one.
bool is_fields(std::string_view shape) {
  return shape.find(':') != std::string_view::npos;
}

// The records a shape may name: the catalogue's own and those its caller adds.
struct Records {
  std::span<const RecordInfo> more;
  // The catalogue is searched first, so an added record cannot replace one of the same name. The
  // pointer may lead into the caller's span and is good only as long as that is.
  const RecordInfo* find(std::string_view name) const {
    for (const auto& record : event_records())
      if (record.name == name) return &record;
    for (const auto& record : more)
      if (record.name == name) return &record;
    return nullptr;
  }
};

// Declared ahead because `matches_atom` and this function call each other.
void check_fields(std::string_view fields, const nlohmann::json& value, const std::string& where,
                  const Records& records, std::vector<std::string>& out);

// Whether `value` is one `atom` ("string", "Record[]", "Record<string>", ...); a record's own
// mismatches go to `out` when the value is an object.
bool matches_atom(std::string_view atom, const nlohmann::json& value, const std::string& where,
                  const Records& records, std::vector<std::string>& out) {
  // Tested first, peeling from the right: `Record<string>[]` is an array of maps, and `string[][]`
  // an array of `string[]`. An empty array passes for any element type.
  if (atom.ends_with("[]")) {
    if (!value.is_array()) return false;
    const auto inner = atom.substr(0, atom.size() - 2);
    bool all = true;
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!matches_atom(inner, value[i], where + "[" + std::to_string(i) + "]", records, out)) {
        out.push_back(where + "[" + std::to_string(i) + "]: not " + std::string(inner));
        all = false;
      }
    return all;
  }
  // A map: an object whose every value is of the inner type, the keys any texts.
  if (atom.starts_with("Record<") && atom.ends_with(">")) {
    if (!value.is_object()) return false;
    // Drops the seven characters of `Record<` and the closing bracket: `Record<string>` has 14
    // characters, so 6 are taken, `string`. Maps can nest this way.
    const auto inner = atom.substr(7, atom.size() - 8);
    bool all = true;
    for (const auto& [key, member] : value.items())
      if (!matches_atom(inner, member, where + "." + key, records, out)) {
        out.push_back(where + "." + key + ": not " + std::string(inner));
        all = false;
      }
    return all;
  }
  // A quoted atom stands for that exact text, so `'null'` accepts the string and not a JSON null.
  // The size test keeps a lone quote from serving as both ends.
  if (atom.size() >= 2 && atom.front() == '\'' && atom.back() == '\'')
    return value.is_string() &&
           value.get_ref<const std::string&>() == atom.substr(1, atom.size() - 2);
  if (atom == "unknown") return true;
  if (atom == "string") return value.is_string();
  if (atom == "number") return value.is_number();
  if (atom == "boolean") return value.is_boolean();
  if (atom == "null") return value.is_null();
  if (atom == "object") return value.is_object();
  if (const auto* record = records.find(atom)) {
    if (!value.is_object()) return false;
    // The atom counts as matched even when fields are wrong, so the caller keeps the detailed
    // findings. In a union of two records, an object is therefore judged by the first one only.
    check_fields(record->fields, value, where, records, out);
    return true;
  }
  // Returning true makes `check_type` keep this message. For `string | Foo` with `Foo` unknown, a
  // text matches before `Foo` is looked up, while a number gets here.
  out.push_back(where + ": unknown type `" + std::string(atom) + "`");
  return true;
}

void check_type(std::string_view type, const nlohmann::json& value, const std::string& where,
                const Records& records, std::vector<std::string>& out) {
  // Alternatives are tried from left to right and the first match ends the search. The cut at `|`
  // ignores brackets and quotes, so a union cannot stand inside `Record<...>`.
  for (auto atom : split(type, "|")) {
    // Findings are held apart until the alternative matches; those of a failed one are dropped.
    // The value 5 against `string | null` leaves just `payload: number is not string | null`.
    std::vector<std::string> inner;
    if (matches_atom(atom, value, where, records, inner)) {
      out.insert(out.end(), inner.begin(), inner.end());
      return;
    }
  }
  out.push_back(where + ": " + std::string(value.type_name()) + " is not " + std::string(type));
}

void check_fields(std::string_view fields, const nlohmann::json& value, const std::string& where,
                  const Records& records, std::vector<std::string>& out) {
  // `matches_atom` has already made sure of an object; this serves the direct call from
  // `shape_mismatches`.
  if (!value.is_object()) {
    out.push_back(where + ": " + std::string(value.type_name()) + " is not an object");
    return;
  }
  std::vector<std::string> declared;
  // With `id: string, note?: string`, the value `{"id": 1, "x": 2}` gives `payload.id: number is
  // not string` and `payload.x: not declared`; the absent `note` passes.
  for (auto field : split(fields, ", ")) {
    const auto colon = field.find(':');
    auto key = trimmed(field.substr(0, colon));
    const bool optional = key.ends_with('?');
    if (optional) key.remove_suffix(1);
    declared.emplace_back(key);
    const auto at = where + "." + std::string(key);
    auto it = value.find(key);
    // The question mark only allows the key to be absent: a null under an optional key is still
    // checked and needs `null` in its type.
    if (it == value.end()) {
      if (!optional) out.push_back(at + ": missing");
      continue;
    }
    check_type(trimmed(field.substr(colon + 1)), *it, at, records, out);
  }
  // Objects are closed: a key outside the declared ones is a mismatch, so a new member must be
  // added to the record's fields too.
  for (const auto& [key, _] : value.items())
    if (std::find(declared.begin(), declared.end(), key) == declared.end())
      out.push_back(where + "." + key + ": not declared");
}

}  // namespace

// An empty result means that the value fits. Paths start at `payload`, and `more_records` must
// stay alive only for the call, since the findings are strings of their own.
std::vector<std::string> shape_mismatches(std::string_view shape, const nlohmann::json& value,
                                          std::span<const RecordInfo> more_records) {
  const Records records{more_records};
  std::vector<std::string> out;
  if (is_fields(shape))
    check_fields(shape, value, "payload", records, out);
  else
    check_type(trimmed(shape), value, "payload", records, out);
  return out;
}

}  // namespace vorrel::core::events
