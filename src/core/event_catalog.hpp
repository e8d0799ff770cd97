#pragma once
// Every event the host sends to the page, declared once: its name and the record its payload
// carries. The command-list tool writes this table beside the commands; the page's typed
// `listen` and the contract check are generated from it. Adding an event is one line of the
// table in event_catalog.cpp.
//
// A payload is written in a small type language the page's TypeScript reads as it stands:
// fields "key: type" separated by ", " ("key?: type" for a key that is not always sent), or
// one type for a payload that is not an object. Types: string, number, boolean, null, unknown,
// object (any JSON object), a record of `event_records()`, `T[]`, and unions "A | B".
#include <optional>
#include <span>
#include <string_view>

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

// Sorted by name, each name once.
std::span<const EventInfo> event_catalog();
std::span<const RecordInfo> event_records();
std::optional<EventInfo> find_event(std::string_view name);

}  // namespace vorrel::core::events
