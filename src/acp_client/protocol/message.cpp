#include "acp_client/protocol/message.hpp"

#include <fmt/format.h>

namespace vorrel::acp_client::protocol {

std::optional<std::uint64_t> parse_rpc_id(const Json* id) {
  if (!id) return std::nullopt;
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
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) code = static_cast<std::int64_t>(v);
      } else if (c->is_number_integer()) {
        code = c->get<std::int64_t>();
      }
    }
    if (auto d = error.find("data"); d != error.end()) {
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
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

namespace {

Inbound classify(Json message) {
  Inbound in;
  if (!message.is_object()) return in;
  auto id_it = message.find("id");
  auto reply_id = parse_rpc_id(id_it == message.end() ? nullptr : &*id_it);
  if (reply_id && (message.contains("result") || message.contains("error"))) {
    in.kind = Kind::Reply;
    in.reply_id = *reply_id;
  } else if (auto method = message.find("method"); method != message.end() && method->is_string()) {
    in.method = method->get_ref<const std::string&>();
    // The id as `request_id_of` reads it, from the lookup above.
    if (id_it != message.end() && (id_it->is_string() || id_it->is_number_integer()))
      in.id = *id_it;
    in.kind = in.id.is_null() ? Kind::Notify : Kind::Call;
  }
  in.message = std::move(message);
  return in;
}

// Parses a line known to nest too deeply, keeping only what lies within the limit so that its
// kind and ids can still be told. The parser keeps its own stack, so depth cannot overflow it.
Inbound decode_too_deep(std::string_view line) {
  auto shallow = [](int depth, Json::parse_event_t event, Json&) {
    bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    return !opens || static_cast<std::size_t>(depth) < kMaxNesting;
  };
  auto in = classify(Json::parse(line, shallow, /*allow_exceptions=*/false));
  in.refusal = fmt::format("JSON nests deeper than {} levels", kMaxNesting);
  return in;
}

// The ordinary parse into a value, counting the nesting on the way: a line that goes past the
// limit stops the parse where it does, so that every line is read once.
class DepthLimitedDom : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit DepthLimitedDom(Json& out) : Base(out, true) {}
  bool start_object(std::size_t n) { return open() && Base::start_object(n); }
  bool start_array(std::size_t n) { return open() && Base::start_array(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool too_deep = false;

 private:
  bool open() {
    if (++depth_ <= kMaxNesting) return true;
    too_deep = true;
    return false;
  }
  std::size_t depth_ = 0;
};

}  // namespace

std::expected<Inbound, std::string> decode_line(std::string_view line) {
  try {
    Json value;
    DepthLimitedDom dom(value);
    const bool whole = Json::sax_parse(line, &dom);
    if (dom.too_deep) return decode_too_deep(line);
    if (!whole) return std::unexpected(std::string("JSON could not be parsed"));
    return classify(std::move(value));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Json refused_reply(std::uint64_t id, const std::string& reason) {
  return make_error_response(id, kInvalidRequest, reason);
}

}  // namespace vorrel::acp_client::protocol
