#pragma once
// Every event the host sends to the page, declared once: its name and the record its payload
// carries. The command-list tool writes this table beside the commands (whose answers the command
// table declares from the records their bodies return); the page's typed `listen` and the
// contract check are generated from it. An event is declared as a `Kind<Record>` and listed in
// its group (core/results/*_events.cpp): the type-language text below is written from those
// declarations, never by hand.
//
// A payload is written in a small type language the page's TypeScript reads as it stands:
// fields "key: type" separated by ", " ("key?: type" for a key that is not always sent), or
// one type for a payload that is not an object. Types: string, number, boolean, null, unknown,
// object (any JSON object), a record of `event_records()`, `T[]`, "Record<T>" (an object whose
// values are all T, T one type without "|"), and unions "A | B".
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_kind.hpp"
#include "core/record.hpp"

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

// A table of declarations: events, command answers and the records they name, each described
// from its C++ declaration. A record reached twice is kept once.
class Tables {
 public:
  Tables() = default;
  // The rows point into its texts, which a move leaves where they are and a copy would not.
  Tables(Tables&&) = default;
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  template <class P>
  Tables& event(const Kind<P>& kind) {
    events.push_back({kind.name, keep(records::shape_text<P>()), kind.note});
    add_records<P>();
    return *this;
  }
  // `command` answers a `T`.
  template <class T>
  Tables& result(std::string_view command) {
    results.push_back({command, keep(records::shape_text<T>())});
    add_records<T>();
    return *this;
  }
  std::vector<EventInfo> events;
  std::vector<RecordInfo> records;
  std::vector<ResultInfo> results;

 private:
  template <class T>
  void add_records() {
    records::visit_records<T>([&](std::string_view name, std::string fields) {
      for (const auto& known : records)
        if (known.name == name && known.fields == fields) return;
      records.push_back({name, keep(std::move(fields))});
    });
  }
  std::string_view keep(std::string text) { return texts_.emplace_back(std::move(text)); }
  std::deque<std::string> texts_;
};

// Sorted by name, each name once.
std::span<const EventInfo> event_catalog();
std::span<const RecordInfo> event_records();
std::optional<EventInfo> find_event(std::string_view name);

// Where `value` departs from `shape` (fields or one type, as above, naming records of
// `event_records()` or of `more_records`): a required key missing, a key not declared, a value
// of another type. Empty when it matches. A host test builds each payload through its real
// builder and checks it here, so that the catalogue and the builders cannot drift apart.
std::vector<std::string> shape_mismatches(std::string_view shape, const nlohmann::json& value,
                                          std::span<const RecordInfo> more_records = {});

}  // namespace vorrel::core::events
