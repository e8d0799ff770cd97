#include "remote_im/channels/wecom.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::remote_im::channels::wecom {

using core::json::Json;

namespace {

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t width = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                   : (c & 0xF8) == 0xF0   ? 4
                                                          : 0;
    if (width && i + width <= s.size() && core::text::is_valid_utf8(s.substr(i, width))) {
      out.append(s.substr(i, width));
      i += width;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The second run of non-white-space characters.
std::string_view request_target(std::string_view line) {
  int run = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t len = 1;
    while (i < line.size() && core::text::is_unicode_space(core::text::decode_utf8_at(line, i, len)))
      i += len;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() &&
           !core::text::is_unicode_space(core::text::decode_utf8_at(line, i, len)))
      i += len;
    if (++run == 2) return line.substr(start, i - start);
  }
  return {};
}

// The first header line named "x-vorrel-wecom-token" in the head (never in the body).
std::optional<std::string> header_token(std::string_view head) {
  auto lines = core::text::split_lines(head);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (core::text::iequals_ascii(lines[i].substr(0, colon), "x-vorrel-wecom-token"))
      return std::string(core::text::trim_unicode(lines[i].substr(colon + 1)));
  }
  return std::nullopt;
}

std::string strip_trailing_slashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

std::optional<std::size_t> content_length(std::string_view head) {
  auto lines = core::text::split_lines(head);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos ||
        !core::text::iequals_ascii(core::text::trim(lines[i].substr(0, colon)), "content-length"))
      continue;
    auto value = core::text::trim(lines[i].substr(colon + 1));
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size())
      return std::nullopt;
    return n;
  }
  return 0;
}

std::optional<InboundMessage> message_of(const ChannelInstance& instance, std::string_view body) {
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto first = [&](std::initializer_list<const char*> keys) -> const Json* {
    for (const char* key : keys)
      if (auto it = json.find(key); it != json.end()) return &*it;
    return nullptr;
  };
  const Json* text = first({"Content", "text"});
  if (!text || !text->is_string() || text->get<std::string>().empty()) return std::nullopt;
  const Json* sender = first({"FromUserName", "from"});
  const Json* id = first({"MsgId"});
  InboundMessage m;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  m.message_id = id && id->is_string() ? id->get<std::string>() : std::string();
  m.sender_id = sender && sender->is_string() ? sender->get<std::string>() : std::string();
  m.chat_id = m.sender_id;
  m.chat_type = "p2p";
  m.text = text->get<std::string>();
  m.mentioned = true;
  return m;
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (true) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name)
      return std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string percent_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() &&
        hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      out.push_back(raw[i]);
    }
  }
  return lossy_utf8(out);
}

std::string callback_signature(std::string_view token, std::string_view timestamp,
                               std::string_view nonce, std::string_view payload) {
  std::array<std::string_view, 4> parts = {token, timestamp, nonce, payload};
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (auto p : parts) joined += p;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sha1(), nullptr);
  return core::text::hex_encode_lower({reinterpret_cast<const char*>(digest), size});
}

bool verify_callback(std::string_view callback_token, std::string_view timestamp,
                     std::string_view nonce, std::string_view payload,
                     const std::optional<std::string>& msg_signature,
                     const std::optional<std::string>& header_token, std::uint64_t now) {
  if (header_token && equal_constant_time(*header_token, callback_token)) return true;
  if (!msg_signature) return false;
  auto signature = core::text::trim_unicode(*msg_signature);
  if (signature.empty()) return false;
  if (!equal_constant_time(signature, callback_signature(callback_token, timestamp, nonce, payload)))
    return false;
  auto stamp = parse_i64(core::text::trim_unicode(timestamp));
  if (!stamp) return false;
  const auto current = static_cast<__int128>(now);
  const auto difference = current - static_cast<__int128>(*stamp);
  return difference <= 300 && difference >= -300;
}

CallbackAnswer answer_callback(const ChannelInstance& instance, std::string_view callback_path,
                               std::string_view callback_token, std::string_view request_bytes,
                               std::uint64_t now) {
  const std::string request = lossy_utf8(request_bytes);
  std::string_view text = request;
  std::string_view head, body, line;
  if (auto split = text.find("\r\n\r\n"); split != std::string_view::npos) {
    head = text.substr(0, split);
    body = text.substr(split + 4);
    line = head.substr(0, head.find("\r\n"));
  } else {
    head = text;
    while (!head.empty() && (head.back() == '\r' || head.back() == '\n')) head.remove_suffix(1);
    line = head;
  }
  std::string_view target = request_target(line);
  auto q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (strip_trailing_slashes(percent_decode(raw_path)) !=
      strip_trailing_slashes(std::string(callback_path)))
    return {std::string(kNotFound), std::nullopt};

  auto decoded = [&](std::string_view name) -> std::optional<std::string> {
    auto raw = query_param(query, name);
    return raw ? std::optional(percent_decode(*raw)) : std::nullopt;
  };
  const auto signature = decoded("msg_signature");
  const std::string timestamp = decoded("timestamp").value_or("");
  const std::string nonce = decoded("nonce").value_or("");
  const auto echostr = decoded("echostr");
  const auto token = header_token(head);
  const bool verification = line.size() >= 3 && line.starts_with("GET");
  const std::string_view payload = verification ? std::string_view(echostr ? *echostr : "") : body;
  const bool authentic =
      verify_callback(callback_token, timestamp, nonce, payload, signature, token, now);
  if (verification) {
    if (!authentic) {
      core::log::warn(kLogTarget, "wecom: bad or missing callback signature on verify",
                      {core::log::field("instance", instance.id)});
      return {std::string(kUnauthorized), std::nullopt};
    }
    if (!echostr) return {std::string(kBadRequest), std::nullopt};
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(echostr->size()) + "\r\n\r\n" +
                *echostr,
            std::nullopt};
  }
  if (!authentic) {
    core::log::warn(kLogTarget, "wecom: bad or missing callback signature",
                    {core::log::field("instance", instance.id)});
    return {std::string(kUnauthorized), std::nullopt};
  }
  return {std::string(kSuccess), message_of(instance, body)};
}

std::expected<std::string, ReadFault> read_request(
    const std::function<bool(std::string&)>& read_some) {
  std::string data;
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return std::unexpected(ReadFault::TooLarge);
    if (!read_some(data)) {
      if (data.empty()) return std::unexpected(ReadFault::Closed);
      return data;  // judged on what came
    }
  }
  if (head_end > kMaxHead) return std::unexpected(ReadFault::TooLarge);
  auto length = content_length(std::string_view(data).substr(0, head_end));
  if (length.value_or(0) > kMaxBody) return std::unexpected(ReadFault::TooLarge);
  const std::size_t total = head_end + 4 + length.value_or(0);
  while (data.size() < total)
    if (!read_some(data)) return std::unexpected(ReadFault::Closed);
  data.resize(total);
  return data;
}

}  // namespace vorrel::remote_im::channels::wecom
