/*
 * Reads typed members out of a JSON object and writes times into one as RFC 3339 text. The reader
 * keeps the first failure, after which find answers null for every key and the readers return
 * empty or default values. A caller can therefore read several fields in a row, but must look at
 * the error before relying on them.
 */
#include "core/record_json.hpp"

#include <fmt/format.h>

#include "core/time.hpp"

namespace vorrel::core::json {

RecordWriter& RecordWriter::set_time(std::string_view key,
                                     std::chrono::system_clock::time_point value) {
  out_[std::string(key)] = core::time::rfc3339(value);
  return *this;
}

RecordReader::RecordReader(const Json& value, std::string_view what) : value_(value), what_(what) {
  // A value that is no object fails here, so find returns before it searches the value.
  if (!value_.is_object()) {
    fail(fmt::format("invalid type: {}, expected a {} object", value_.type_name(), what_));
  }
}

void RecordReader::fail(std::string message) {
  // Later messages are dropped, so the error names the first thing that went wrong.
  if (!error_) error_ = std::move(message);
}

const Json* RecordReader::find(std::string_view key) {
  if (error_) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

std::string RecordReader::required_string(std::string_view key) {
  const auto* v = find(key);
  // A null from find means an earlier error or an absent key; only the second is a missing field.
  if (error_) return {};
  if (v == nullptr) {
    fail(fmt::format("missing field `{}` in {}", key, what_));
  } else if (!v->is_string()) {
    fail(fmt::format("invalid type: {}, expected a string for `{}`", v->type_name(), key));
  } else {
    return v->get<std::string>();
  }
  return {};
}

std::chrono::system_clock::time_point RecordReader::required_time(std::string_view key) {
  const std::string text = required_string(key);
  // The time point returned on failure is the clock's epoch, which only the error tells apart from
  // a time that was read.
  if (error_) return {};
  auto t = core::time::parse_rfc3339(text);
  if (!t) {
    fail(fmt::format("invalid date-time for `{}`: {}", key, text));
    return {};
  }
  return *t;
}

std::optional<std::string> RecordReader::optional_string(std::string_view key) {
  const auto* v = find(key);
  // A JSON null counts as absent here, as in the other optional readers; flag and string_list
  // refuse it.
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail(fmt::format("invalid type: {}, expected a string for `{}`", v->type_name(), key));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> RecordReader::optional_bool(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) {
    fail(fmt::format("invalid type: {}, expected a boolean for `{}`", v->type_name(), key));
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::uint32_t> RecordReader::optional_u32(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  // 4294967295 is accepted; 4294967296, -1 and 1.0 are refused. A number stored as a signed
  // integer is refused even when positive.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= 0xffffffffULL) {
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  fail(fmt::format("invalid value: {}, expected an unsigned 32-bit integer for `{}`",
                   core::json::compact(*v), key));
  return std::nullopt;
}

bool RecordReader::flag(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) {
    fail(fmt::format("invalid type: {}, expected a boolean for `{}`", v->type_name(), key));
    return false;
  }
  return v->get<bool>();
}

std::vector<std::string> RecordReader::string_list(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr) return {};
  std::vector<std::string> out;
  if (!v->is_array()) {
    fail(fmt::format("invalid type: {}, expected a sequence for `{}`", v->type_name(), key));
    return out;
  }
  for (const auto& item : *v) {
    // One wrong element discards those already read: ["a", 1] gives an empty list and an error.
    if (!item.is_string()) {
      fail(fmt::format("invalid type: {}, expected a string in `{}`", item.type_name(), key));
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace vorrel::core::json
