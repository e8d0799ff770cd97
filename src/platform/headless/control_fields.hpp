#pragma once
// Typed reads of the fields of a request of the headless channels. A field of the wrong type is
// an error that names it, so that every malformed request gets an answer.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vorrel::platform::detail {

using Json = nlohmann::json;
template <class T>
using Field = std::expected<T, std::string>;

inline std::string wrong_type(const char* key, const char* expected) {
  return fmt::format("\"{}\" must be {}", key, expected);
}

// The string at `key`, `fallback` when absent.
inline Field<std::string> string_field(const Json& req, const char* key, std::string fallback) {
  auto it = req.find(key);
  if (it == req.end()) return fallback;
  if (!it->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return it->get<std::string>();
}

inline Field<double> number_field(const Json& req, const char* key, double fallback) {
  auto it = req.find(key);
  if (it == req.end()) return fallback;
  if (!it->is_number()) return std::unexpected(wrong_type(key, "a number"));
  return it->get<double>();
}

inline Field<bool> bool_field(const Json& req, const char* key, bool fallback) {
  auto it = req.find(key);
  if (it == req.end()) return fallback;
  if (!it->is_boolean()) return std::unexpected(wrong_type(key, "true or false"));
  return it->get<bool>();
}

inline Field<std::vector<std::string>> strings_field(const Json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end()) return std::vector<std::string>{};
  if (!it->is_array()) return std::unexpected(wrong_type(key, "a list of strings"));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::unexpected(wrong_type(key, "a list of strings"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A page frame `{"id","type":"req","method","params"}`: the command and its arguments.
inline Field<std::pair<std::string, Json>> page_request(const Json& frame) {
  if (!frame.is_object()) return std::unexpected("request is not a JSON object");
  auto type = string_field(frame, "type", "");
  if (!type) return std::unexpected(type.error());
  if (*type != "req") return std::unexpected("\"type\" must be \"req\"");
  auto method = string_field(frame, "method", "");
  if (!method) return std::unexpected(method.error());
  if (method->empty()) return std::unexpected("\"method\" must name a command");
  Json params = frame.contains("params") ? frame["params"] : Json::object();
  return std::pair{std::move(*method), std::move(params)};
}

// The start of a page frame, read before the frame is kept whole: its id (null when it is not a
// plain number or name) and its command (empty when the start does not name one).
struct PageFrameHead {
  Json id;
  std::string method;
};

// The plain value after `"key":` among the first fields of `head` (a number, or a string without
// escapes); empty when there is none.
inline std::string_view leading_field(std::string_view head, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const auto params = head.find("\"params\"");
  auto at = head.find(quoted);
  if (at == std::string_view::npos || at > params) return {};
  at += quoted.size();
  auto skip = [&] {
    while (at < head.size() &&
           (head[at] == ' ' || head[at] == '\t' || head[at] == '\n' || head[at] == '\r'))
      ++at;
  };
  skip();
  if (at >= head.size() || head[at] != ':') return {};
  ++at;
  skip();
  if (at >= head.size()) return {};
  if (head[at] == '"') {
    const auto end = head.find_first_of("\"\\", at + 1);
    if (end == std::string_view::npos || head[end] != '"') return {};
    return head.substr(at, end - at + 1);
  }
  auto end = at;
  while (end < head.size() && (std::isdigit(static_cast<unsigned char>(head[end])) ||
                               head[end] == '-' || head[end] == '.'))
    ++end;
  // A number ends where the field does; anything else is no plain value.
  if (end == at || end == head.size() ||
      std::string_view(", }\t\n\r").find(head[end]) == std::string_view::npos)
    return {};
  return head.substr(at, end - at);
}

inline PageFrameHead page_frame_head(std::string_view head) {
  PageFrameHead out;
  if (const auto id = leading_field(head, "id"); !id.empty())
    out.id = Json::parse(id, nullptr, false, true);
  if (out.id.is_discarded()) out.id = nullptr;
  if (const auto method = leading_field(head, "method"); method.size() >= 2 && method[0] == '"')
    out.method = std::string(method.substr(1, method.size() - 2));
  return out;
}

// What one page frame may cost by its command: the commands that carry files, images or
// documents may use the whole frame limit; any other command 1 MiB; a frame whose start names no
// command (never one of the page's own) 64 KiB.
inline constexpr std::size_t kPageFrameBulk = 16 * 1024 * 1024;
inline constexpr std::size_t kPageFrameCommand = 1024 * 1024;
inline constexpr std::size_t kPageFrameUnnamed = 64 * 1024;
// An attachment of up to 40 MiB travels as 56 MB of Base64.
inline constexpr std::size_t kPageFrameAttachment = 64 * 1024 * 1024;

// Dictated audio of up to 24 MiB of Base64 text.
inline constexpr std::size_t kPageFrameAudio = 32 * 1024 * 1024;

inline std::size_t page_frame_limit(std::string_view method) {
  if (method.empty()) return kPageFrameUnnamed;
  if (method == "save_temp_attachment" || method == "clipboard_write_image" ||
      method == "export_bytes_save")
    return kPageFrameAttachment;
  if (method == "voice_transcribe" || method == "voice_dictation_transcribe")
    return kPageFrameAudio;
  // "patch" carries a whole edited file, "interject" and "headless" a prompt of any length.
  static constexpr std::array<std::string_view, 12> kBulkParts = {
      "write",  "save",  "export", "import", "send",      "upload",
      "attach", "paste", "image",  "patch",  "interject", "headless"};
  const bool bulk = std::any_of(kBulkParts.begin(), kBulkParts.end(), [&](std::string_view part) {
    return method.find(part) != std::string_view::npos;
  });
  return bulk ? kPageFrameBulk : kPageFrameCommand;
}

}  // namespace vorrel::platform::detail
