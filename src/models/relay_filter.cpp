#include "models/relay_filter.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"

namespace vorrel::relay_stream_proxy {

bool keep_data_payload(std::string_view payload) {
  const auto t = core::text::trim(payload);
  if (t.empty() || t == "[DONE]") return true;
  auto parsed = core::json::parse(t);
  if (!parsed) return true;
  const auto& v = *parsed;
  if (v.is_object()) {
    if (v.contains("x-opencode-type")) return false;
    if (v.contains("type") && v["type"] == "ping") return false;
    const bool has_id = v.contains("id") && !v["id"].is_null();
    if (v.contains("object") && v["object"] == "chat.completion.chunk" && !has_id) return false;
    if (has_id) return true;
    if (v.contains("choices") && v["choices"].is_array() && v["choices"].empty()) return false;
    if (v.contains("cost")) return false;
    if (v.contains("normalizedUsage")) return false;
    if (v.contains("type") && v["type"].is_string()) {
      const auto type = v["type"].get<std::string>();
      if (type.size() >= 9 && type.starts_with("response.") && !v.contains("sequence_number") &&
          (type.find("delta") != std::string::npos || type.find("ping") != std::string::npos))
        return false;
    }
  }
  return true;
}

std::string sanitize_event(std::string_view event) {
  std::vector<std::string_view> others, data;
  for (auto line : core::text::split_lines(event)) {
    if (line.empty()) continue;
    if (line.size() >= 5 && line.starts_with("data:")) {
      auto payload = line.substr(5);
      while (!payload.empty() && std::isspace(static_cast<unsigned char>(payload.front())))
        payload.remove_prefix(1);
      data.push_back(payload);
    } else {
      others.push_back(line);
    }
  }
  std::string out;
  if (!data.empty()) {
    std::vector<std::string_view> kept;
    for (auto p : data)
      if (keep_data_payload(p)) kept.push_back(p);
    if (kept.empty()) return {};
    for (auto l : others) (out += l) += '\n';
    for (auto p : kept) ((out += "data: ") += p) += '\n';
    return out + "\n";
  }
  if (others.empty()) return {};
  for (auto l : others) (out += l) += '\n';
  return out + "\n";
}

std::string stream_error_event(std::string_view message) {
  nlohmann::ordered_json error{
      {"error", {{"message", std::string(message)}, {"type", "upstream_stream_error"}}}};
  return "event: error\ndata: " + core::json::compact(error) + "\n\n";
}

void SseSanitizer::decode(bool final) {
  // A character cut by the read waits for its next bytes, unless the stream ended.
  const std::size_t ready = bytes_.size() - (final ? 0 : core::text::utf8_open_tail(bytes_));
  text_ += core::text::lossy_utf8(std::string_view(bytes_).substr(0, ready));
  bytes_.erase(0, ready);
}

std::vector<std::string> SseSanitizer::cut() {
  std::vector<std::string> out;
  for (;;) {
    const auto lf = text_.find("\n\n");
    const auto crlf = text_.find("\r\n\r\n");
    if (lf == std::string::npos && crlf == std::string::npos) break;
    const std::size_t end =
        (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) ? crlf + 4 : lf + 2;
    auto event = sanitize_event(std::string_view(text_).substr(0, end));
    text_.erase(0, end);
    if (!event.empty()) out.push_back(std::move(event));
  }
  return out;
}

std::vector<std::string> SseSanitizer::feed(std::string_view chunk) {
  bytes_.append(chunk);
  decode(false);
  return cut();
}

std::vector<std::string> SseSanitizer::finish() {
  decode(true);
  auto out = cut();
  if (!text_.empty()) {
    auto event = sanitize_event(text_);
    text_.clear();
    if (!event.empty()) out.push_back(std::move(event));
  }
  return out;
}

}  // namespace vorrel::relay_stream_proxy
