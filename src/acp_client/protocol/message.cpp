/*
 * Reads ids and errors out of parsed JSON-RPC messages, builds the response objects and renders a
 * value as one output line. The functions share no state. An id of one of our own requests is
 * turned into a number by parse_rpc_id, while an id the agent chose stays JSON from request_id_of
 * through to the response builders, so it goes back with the type it came in.
 */
#include "acp_client/protocol/message.hpp"

#include <fmt/format.h>

namespace vorrel::acp_client::protocol {

std::optional<std::uint64_t> parse_rpc_id(const Json* id) {
  if (!id) return std::nullopt;
  // Checked before the signed case because is_number_integer() also holds for unsigned numbers,
  // and reading an id above INT64_MAX as std::int64_t would turn it negative.
  if (id->is_number_unsigned()) return id->get<std::uint64_t>();
  if (id->is_number_integer()) {
    auto v = id->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  if (!id->is_string()) return std::nullopt;
  std::string_view s = id->get_ref<const std::string&>();
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v cannot wrap: with v at 1844674407370955161 a digit 5 gives
    // exactly UINT64_MAX and passes, while a digit 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

RpcId request_id_of(const Json& message) {
  auto it = message.find("id");
  if (it == message.end()) return nullptr;
  if (it->is_string() || it->is_number_integer()) return *it;
  return nullptr;
}

std::string id_text(const RpcId& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_null()) return "none";
  return id.dump();
}

std::string serialize_line(const Json& value) {
  std::string out;
  out.reserve(128);
  out = value.dump();
  out.push_back('\n');
  return out;
}

Json make_result_response(const RpcId& id, Json result) {
  return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

Json make_error_response(const RpcId& id, std::int64_t code, std::string message) {
  return Json{
      {"error", {{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::string format_rpc_error(const Json& error) {
  std::string message = "rpc error";
  std::int64_t code = 0;
  std::optional<std::string> data;
  if (error.is_object()) {
    if (auto m = error.find("message"); m != error.end() && m->is_string())
      message = m->get<std::string>();
    if (auto c = error.find("code"); c != error.end()) {
      if (c->is_number_unsigned()) {
        auto v = c->get<std::uint64_t>();
        // A code above INT64_MAX does not fit the signed type and leaves 0 in place.
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) code = static_cast<std::int64_t>(v);
      } else if (c->is_number_integer()) {
        code = c->get<std::int64_t>();
      }
    }
    if (auto d = error.find("data"); d != error.end()) {
      // Invalid UTF-8 is replaced here, where a plain dump() would throw. A string keeps its
      // quotes, and a null counts as no data.
      auto text = d->dump(-1, ' ', false, Json::error_handler_t::replace);
      if (text != "null") data = std::move(text);
    }
  }
  if (data) return fmt::format("{} (code {}, data: {})", message, code, *data);
  return fmt::format("{} (code {})", message, code);
}

bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[]]" passes and "[[[" stops at the third bracket.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Json refused_reply(std::uint64_t id, const std::string& reason) {
  return make_error_response(id, kInvalidRequest, reason);
}

}  // namespace vorrel::acp_client::protocol
