#pragma once
// The one reader and writer of records stored or sent as JSON objects: camelCase keys in the
// caller's order, and three rules for a value that may be missing: written as null, left out,
// or (for flags and lists) left out when false or empty.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vorrel::core::json {

// Builds one object in key order.
class RecordWriter {
 public:
  RecordWriter() : out_(OrderedJson::object()) {}

  template <class T>
  RecordWriter& set(std::string_view key, T&& value) {
    out_[std::string(key)] = std::forward<T>(value);
    return *this;
  }
  // A time point as RFC 3339 UTC with milliseconds.
  RecordWriter& set_time(std::string_view key, std::chrono::system_clock::time_point value);
  // The value, or null when there is none.
  template <class T>
  RecordWriter& set_or_null(std::string_view key, const std::optional<T>& value) {
    out_[std::string(key)] = or_null(value);
    return *this;
  }
  // The value when there is one; else the key is left out.
  template <class T>
  RecordWriter& set_if_present(std::string_view key, const std::optional<T>& value) {
    if (value) out_[std::string(key)] = *value;
    return *this;
  }
  // `true` when set; else the key is left out.
  RecordWriter& set_if_true(std::string_view key, bool value) {
    if (value) out_[std::string(key)] = true;
    return *this;
  }
  // The list when it holds anything; else the key is left out.
  template <class T>
  RecordWriter& set_if_not_empty(std::string_view key, const std::vector<T>& value) {
    if (!value.empty()) out_[std::string(key)] = value;
    return *this;
  }

  OrderedJson take() && { return std::move(out_); }

 private:
  OrderedJson out_;
};

// The member `key` of an object; nothing when it is missing or `object` is no object.
template <class J>
const J* member(const J& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Typed reads of one record's keys. Each read returns a default after a failure; the first
// failure is kept and reported by `error()`, in the texts stored files' readers have always
// given ("missing field `id` in session", "invalid type: …").
class RecordReader {
 public:
  // `what` names the record in errors ("session", "message").
  RecordReader(const Json& value, std::string_view what);
  // The reader keeps a reference to the record: a temporary would be gone before the reads.
  RecordReader(const Json&& value, std::string_view what) = delete;

  std::string required_string(std::string_view key);
  std::chrono::system_clock::time_point required_time(std::string_view key);
  // Absent or null: nothing.
  std::optional<std::string> optional_string(std::string_view key);
  std::optional<bool> optional_bool(std::string_view key);
  std::optional<std::uint32_t> optional_u32(std::string_view key);
  // Absent: false. Null is an error.
  bool flag(std::string_view key);
  // Absent: empty. Null is an error.
  std::vector<std::string> string_list(std::string_view key);

  const Json* find(std::string_view key);
  void fail(std::string message);
  const std::optional<std::string>& error() const { return error_; }

 private:
  const Json& value_;
  std::string what_;
  std::optional<std::string> error_;
};

}  // namespace vorrel::core::json
