#include "models/relay_filter.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"

namespace vorrel::relay_stream_proxy {

namespace {

// The length of the valid UTF-8 sequence at `i`, 0 when invalid, or -1 when the buffer ends
// inside a sequence that could still be completed.
int sequence_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    need = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
  }
  return need + 1;
}

}  // namespace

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
  std::size_t i = 0;
  while (i < bytes_.size()) {
    const int len = sequence_length(bytes_, i);
    if (len > 0) {
      text_.append(bytes_, i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    } else if (len < 0 && !final) {
      break;
    } else {
      text_ += "\xEF\xBF\xBD";
      ++i;
      if (len < 0) i = bytes_.size();
    }
  }
  bytes_.erase(0, i);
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
