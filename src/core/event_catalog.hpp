#pragma once
// Every event the host sends to the page, declared once: its name and the record its payload
// carries; and the results of the commands whose answers the page reads. The command-list tool
// writes this table beside the commands; the page's typed `listen` and the contract check are
// generated from it. Adding an event is one line of the table in event_catalog.cpp.
//
// A payload is written in a small type language the page's TypeScript reads as it stands:
// fields "key: type" separated by ", " ("key?: type" for a key that is not always sent), or
// one type for a payload that is not an object. Types: string, number, boolean, null, unknown,
// object (any JSON object), a record of `event_records()`, `T[]`, "Record<T>" (an object whose
// values are all T, T one type without "|"), and unions "A | B".
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::core::events {

struct EventInfo {
  std::string_view name;     // "namespace://kind"
  std::string_view payload;  // fields or one type, as above
  std::string_view note;     // who sends it and when, for the reader of the generated file
};

// A payload shape that several events share.
struct RecordInfo {
  std::string_view name;    // CamelCase
  std::string_view fields;  // fields, as above
};

// What a command answers, where the page reads it: the command's name and the shape of its
// result, in the same type language.
struct ResultInfo {
  std::string_view command;
  std::string_view shape;
};

// Sorted by name, each name once.
std::span<const EventInfo> event_catalog();
std::span<const RecordInfo> event_records();
std::optional<EventInfo> find_event(std::string_view name);
// Sorted by command, each once.
std::span<const ResultInfo> command_results();
std::optional<std::string_view> find_result(std::string_view command);

// Where `value` departs from `shape` (fields or one type, as above, naming records of
// `event_records()` or of `more_records`): a required key missing, a key not declared, a value
// of another type. Empty when it matches. A host test builds each payload through its real
// builder and checks it here, so that the catalogue and the builders cannot drift apart.
std::vector<std::string> shape_mismatches(std::string_view shape, const nlohmann::json& value,
                                          std::span<const RecordInfo> more_records = {});

}  // namespace vorrel::core::events
