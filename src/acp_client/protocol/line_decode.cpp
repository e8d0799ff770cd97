// The decoding of one incoming line: a streamed reply's chunk is read without building its tree;
// every other line has one parse into a tree that counts the nesting as it goes.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "acp_client/protocol/message.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client::protocol {

static_assert(kReadPastLine == simdjson::SIMDJSON_PADDING);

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

// The compact form every agent seen writes a chunk in, read byte by byte: the members in the
// order below (the message id before the content or after it), no space between tokens, every text
// without a \u escape. Cheaper by far than the parser for the line a stream sends most, it answers
// only for a line it reads to its end as that form; any other line (another order, a space, another
// kind, a fault anywhere) is left to the parser, which reads it as before.
class CompactChunk {
 public:
  std::optional<StreamChunkView> read(std::string_view line) {
    at_ = line;
    StreamChunkView out;
    std::string_view session, kind;
    if (!take(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":)") ||
        !text(session, session_) || !take(R"(,"update":{"sessionUpdate":)") || !text(kind, kind_))
      return std::nullopt;
    out.thought = kind == "agent_thought_chunk";
    if (!out.thought && kind != "agent_message_chunk") return std::nullopt;
    // The message id, when there is one, comes before the content or after it.
    if (!message_id(out) || !take(R"(,"content":{"type":"text","text":)") ||
        !text(out.text, text_) || !take("}") || (!out.message_id && !message_id(out)) ||
        !take("}}}") || !at_.empty() || (out.thought && out.text.empty()))
      return std::nullopt;
    out.session_id = session;
    return out;
  }

 private:
  // A message id at the front, if any; false for one that is not a plain text.
  bool message_id(StreamChunkView& out) {
    if (!take(R"(,"messageId":)")) return true;
    std::string_view message;
    if (!text(message, message_)) return false;
    out.message_id = message;
    return true;
  }
  bool take(std::string_view bytes) {
    if (!at_.starts_with(bytes)) return false;
    at_.remove_prefix(bytes.size());
    return true;
  }
  // A JSON text at the front: its bytes where they lie when it has no escape, else unescaped into
  // `room`. A \u escape, a byte a JSON text may not hold raw, or bytes that are not UTF-8 answer
  // false.
  bool text(std::string_view& out, std::string& room) {
    if (at_.empty() || at_.front() != '"') return false;
    // The closing quote: plain runs are passed over many bytes at a time; an escape's next byte
    // is part of it.
    std::size_t end = 1;
    bool escaped = false;
    for (;;) {
      end = core::json::plain_text_end(at_, end);
      if (end == at_.size() || static_cast<unsigned char>(at_[end]) < 0x20) return false;
      if (at_[end] == '"') break;
      escaped = true;
      if (end + 1 == at_.size()) return false;
      end += 2;
    }
    const std::string_view raw = at_.substr(1, end - 1);
    if (!core::text::is_valid_utf8(raw)) return false;
    at_.remove_prefix(end + 1);
    if (!escaped) {
      out = raw;
      return true;
    }
    // Every back slash in `raw` has the byte it escapes after it (the scan above passed both).
    room.clear();
    for (std::size_t i = 0;;) {
      const std::size_t slash = std::min(raw.find('\\', i), raw.size());
      room.append(raw, i, slash - i);
      if (slash == raw.size()) break;
      i = slash + 2;
      switch (raw[slash + 1]) {
        case '"':
          room.push_back('"');
          break;
        case '\\':
          room.push_back('\\');
          break;
        case '/':
          room.push_back('/');
          break;
        case 'b':
          room.push_back('\b');
          break;
        case 'f':
          room.push_back('\f');
          break;
        case 'n':
          room.push_back('\n');
          break;
        case 'r':
          room.push_back('\r');
          break;
        case 't':
          room.push_back('\t');
          break;
        default:
          return false;
      }
    }
    out = room;
    return true;
  }

  std::string_view at_;
  std::string session_, kind_, message_, text_;
};

// Reads a streamed reply's chunk without building its tree: an object of `jsonrpc`, `method` and
// `params`, `params` of `sessionId` and `update`, `update` of `sessionUpdate`, `messageId` and
// `content`, `content` of `type` and `text`, in any order, each at most once and every one a text
// or that object, and nothing after the object. Members outside these (an agent's `_meta`, or
// another member the protocol grows) are read through to their ends as strictly as the tree parse
// reads them and left aside, unless the tree's reading of the line heeds them (see `heeded`). Any
// other line, or one that breaks the form anywhere (a repeated member, another type, another kind
// of update, a fault of JSON, nesting past the limit), is left to the tree parse, which then reads
// it as it reads every line: the chunk read here is the one event the tree's reading makes of the
// same line. One reader serves the lines of its thread in turn.
class ChunkReader {
 public:
  ChunkReader() : parser_(kMostBytes) {}

  std::optional<StreamChunkView> read(std::string_view line, std::size_t room_after) {
    // A chunk names its kind; a line that does not is not looked at twice.
    if (line.size() > kMostBytes) return std::nullopt;
    if (auto compact = compact_.read(line)) return compact;
    if (line.find("_chunk\"") == std::string_view::npos) return std::nullopt;
    // The parser reads in blocks past the end of its input: a line without that margin after it
    // is copied into room that has it.
    const char* at = line.data();
    if (room_after < kReadPastLine) {
      padded_.assign(line);
      padded_.append(kReadPastLine, ' ');
      at = padded_.data();
    }
    simdjson::ondemand::document doc;
    if (parser_.iterate(at, line.size(), line.size() + kReadPastLine).get(doc)) return std::nullopt;
    Read read;
    if (!top(doc, read)) return std::nullopt;
    // Nothing may follow the object.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    const bool chunk = read.params && read.update && read.content && read.text &&
                       read.method == "session/update" &&
                       (read.kind == "agent_message_chunk" ||
                        (read.kind == "agent_thought_chunk" && !read.text->empty()));
    if (!chunk) return std::nullopt;
    StreamChunkView out;
    out.session_id = read.session_id;
    out.text = *read.text;
    out.message_id = read.message_id;
    out.thought = read.kind == "agent_thought_chunk";
    return out;
  }

 private:
  // Lines longer than this go to the tree parse: a chunk is a few hundred bytes, and the reader
  // keeps room for the longest line it has read.
  static constexpr std::size_t kMostBytes = 16 * 1024;
  using Object = simdjson::ondemand::object;

  // The texts as the parser holds them, until its next line.
  struct Read {
    std::optional<std::string_view> method, kind, type, session_id, message_id, text;
    bool params = false, update = false, content = false;
  };

  // Each member of `object` handed to `member` with its unescaped key, which answers false for a
  // member that breaks the form.
  template <class Member>
  static bool members(Object object, Member&& member) {
    for (auto next : object) {
      simdjson::ondemand::field field;
      std::string_view key;
      if (std::move(next).get(field) || field.unescaped_key().get(key)) return false;
      if (!member(key, field.value())) return false;
    }
    return true;
  }
  // The text of a member met once. A text written without escapes is its own bytes between its
  // quotes, and is shown where it lies in the line; any other is unescaped by the parser.
  template <class Into>
  static bool text(simdjson::ondemand::value& value, Into& into) {
    if (into) return false;
    // The token runs to the next structural byte, with the JSON whitespace after the text: cut
    // here, inline (the shared trim, out of line, made the line decode 8 % slower).
    std::string_view raw = value.raw_json_token();
    while (!raw.empty() &&
           (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r'))
      raw.remove_suffix(1);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' &&
        raw.find('\\') == std::string_view::npos) {
      into.emplace(raw.substr(1, raw.size() - 2));
      return true;
    }
    std::string_view text;
    if (value.get_string().get(text)) return false;
    into.emplace(text);
    return true;
  }
  // The object of a member met once.
  template <class Body>
  static bool object(simdjson::ondemand::value& value, bool& seen, Body&& body) {
    Object inner;
    if (seen || value.get_object().get(inner)) return false;
    seen = true;
    return members(inner, body);
  }

  // A member outside the form whose presence changes what the tree's reading of a chunk line
  // makes of it: an id or an outcome makes the line a call or a reply; the other names of the
  // session and of a thought's message id are read when the usual ones are not there; a tool
  // call's id ties the update to a prompt that may have been stopped; the context size beside an
  // update is an event of its own. `level` counts from the line's object (1) to the content (4).
  static bool heeded(int level, std::string_view key) {
    switch (level) {
      case 1:
        return key == "id" || key == "result" || key == "error";
      case 2:
        return key == "session_id";
      case 3:
        return key == "message_id" || key == "toolCallId" || key == "toolCall";
      default:
        return false;
    }
  }
  // The `_meta` beside an update, read through, unless it holds the context size.
  static bool meta_without_size(simdjson::ondemand::value& value) {
    simdjson::ondemand::json_type type;
    if (value.type().get(type)) return false;
    if (type != simdjson::ondemand::json_type::object) return skip(value, 2);
    Object meta;
    if (value.get_object().get(meta)) return false;
    return members(meta, [](std::string_view key, simdjson::ondemand::value& v) {
      return key != "totalTokens" && key != "total_tokens" && skip(v, 3);
    });
  }
  // A member outside the form, at `level`: read through unless the tree heeds it.
  static bool other(int level, std::string_view key, simdjson::ondemand::value& value) {
    if (heeded(level, key)) return false;
    if (level == 2 && key == "_meta") return meta_without_size(value);
    return skip(value, static_cast<std::size_t>(level));
  }
  // Reads a value through to its end as strictly as the tree parse does: every key and text
  // unescaped, every number and literal read whole, the arrays and objects counted against the
  // nesting limit from `depth`, that of the object or array holding the value. The parser would
  // pass over a value left unread by its brackets alone, and take a fault inside it for JSON.
  static bool skip(simdjson::ondemand::value& value, std::size_t depth) {
    using Type = simdjson::ondemand::json_type;
    Type type;
    if (value.type().get(type)) return false;
    switch (type) {
      case Type::object: {
        Object inner;
        if (depth >= kMaxNesting || value.get_object().get(inner)) return false;
        return members(inner, [depth](std::string_view, simdjson::ondemand::value& v) {
          return skip(v, depth + 1);
        });
      }
      case Type::array: {
        simdjson::ondemand::array inner;
        if (depth >= kMaxNesting || value.get_array().get(inner)) return false;
        for (auto next : inner) {
          simdjson::ondemand::value element;
          if (std::move(next).get(element) || !skip(element, depth + 1)) return false;
        }
        return true;
      }
      case Type::string: {
        std::string_view text;
        return !value.get_string().get(text);
      }
      case Type::number: {
        simdjson::ondemand::number number;
        return !value.get_number().get(number);
      }
      case Type::boolean: {
        bool flag;
        return !value.get_bool().get(flag);
      }
      case Type::null: {
        bool null = false;
        return !value.is_null().get(null) && null;
      }
    }
    return false;
  }

  static bool top(simdjson::ondemand::document& doc, Read& r) {
    Object line;
    if (doc.get_object().get(line)) return false;
    std::optional<std::string_view> version;
    return members(line, [&](std::string_view key, simdjson::ondemand::value& v) {
      if (key == "jsonrpc") return text(v, version);
      if (key == "method") return text(v, r.method);
      if (key == "params")
        return object(v, r.params, [&](std::string_view k, simdjson::ondemand::value& v) {
          if (k == "sessionId") return text(v, r.session_id);
          if (k == "update")
            return object(v, r.update, [&](std::string_view k, simdjson::ondemand::value& v) {
              if (k == "sessionUpdate") return text(v, r.kind);
              if (k == "messageId") return text(v, r.message_id);
              if (k == "content")
                return object(v, r.content, [&](std::string_view k, simdjson::ondemand::value& v) {
                  if (k == "type") return text(v, r.type);
                  if (k == "text") return text(v, r.text);
                  return other(4, k, v);
                });
              return other(3, k, v);
            });
          return other(2, k, v);
        });
      return other(1, key, v);
    });
  }

  CompactChunk compact_;
  simdjson::ondemand::parser parser_;
  std::string padded_;
};

}  // namespace

StreamChunk StreamChunkView::owned() const {
  StreamChunk out;
  if (session_id) out.session_id.emplace(*session_id);
  out.text.assign(text);
  if (message_id) out.message_id.emplace(*message_id);
  out.thought = thought;
  return out;
}

std::optional<StreamChunkView> read_stream_chunk(std::string_view line, std::size_t room_after) {
  thread_local ChunkReader chunks;
  return chunks.read(line, room_after);
}

Inbound Inbound::of(StreamChunk chunk) {
  Inbound in;
  in.kind = Kind::Notify;
  in.method = "session/update";
  in.chunk = std::move(chunk);
  return in;
}

std::expected<Inbound, std::string> decode_line(std::string_view line) {
  if (auto chunk = read_stream_chunk(line)) return Inbound::of(chunk->owned());
  return decode_tree_line(line);
}

namespace {

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return value;
}

bool high_surrogate(unsigned u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool low_surrogate(unsigned u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The line with each escaped half of a UTF-16 pair that stands alone written as U+FFFD; nothing
// when it has none. An agent that slices its text by UTF-16 units sends a character outside the
// Basic Multilingual Plane as two halves in two lines, and each line is JSON the parser refuses.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view line) {
  std::string out;
  bool replaced = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] != '\\') continue;
    if (line[i + 1] != 'u') {
      ++i;  // an escaped character, a backslash among them
      continue;
    }
    const auto unit = hex4(line, i + 2);
    if (!unit) continue;
    if (high_surrogate(*unit) && i + 7 < line.size() && line[i + 6] == '\\' && line[i + 7] == 'u') {
      if (const auto next = hex4(line, i + 8); next && low_surrogate(*next)) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (!high_surrogate(*unit) && !low_surrogate(*unit)) {
      i += 5;
      continue;
    }
    out.append(line.substr(copied, i - copied));
    out += "\\uFFFD";
    copied = i + 6;
    i += 5;
    replaced = true;
  }
  if (!replaced) return std::nullopt;
  out.append(line.substr(copied));
  return out;
}

std::expected<Inbound, std::string> decode_tree_text(std::string_view line) {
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

}  // namespace

namespace {

// The members of a message's first bytes that tell what it is: the top level's `id`, `method`
// and whether a `result` or an `error` begins, and a `session/update`'s session, kind and tool
// call. The parse stops where the bytes end; what came before is kept.
class HeadMembers : public nlohmann::json_sax<Json> {
 public:
  Json id;
  std::optional<std::string> method, session_id, update_kind, tool_call_id, title;
  bool outcome = false;

  bool null() override { return value(Json()); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t, const string_t&) override { return value(Json()); }
  bool string(string_t& v) override { return value(Json(v)); }
  bool binary(binary_t&) override { return value(Json()); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (!path_.empty()) path_.back().key = k;
    if (at({"result"}) || at({"error"})) outcome = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Level {
    bool object;
    std::string key;
  };
  // Whether the value now read sits at `keys` (objects only, from the top).
  bool at(std::initializer_list<std::string_view> keys) const {
    if (path_.size() != keys.size()) return false;
    std::size_t i = 0;
    for (const auto k : keys) {
      if (!path_[i].object || path_[i].key != k) return false;
      ++i;
    }
    return true;
  }
  bool value(Json v) {
    auto text = [&]() -> std::optional<std::string> {
      if (v.is_string()) return v.get<std::string>();
      return std::nullopt;
    };
    if (at({"id"}))
      id = std::move(v);
    else if (at({"method"}))
      method = text();
    else if (at({"params", "sessionId"}))
      session_id = text();
    else if (at({"params", "update", "sessionUpdate"}))
      update_kind = text();
    else if (at({"params", "update", "toolCallId"}))
      tool_call_id = text();
    else if (at({"params", "update", "title"}))
      title = text();
    return true;
  }
  bool open(bool object) {
    if (path_.size() >= kMaxNesting) return false;
    path_.push_back({object, {}});
    return true;
  }
  bool close() {
    if (!path_.empty()) path_.pop_back();
    return true;
  }
  std::vector<Level> path_;
};

}  // namespace

std::optional<Inbound> over_long_line(std::string_view head, std::size_t bytes, std::size_t limit) {
  HeadMembers members;
  try {
    (void)Json::sax_parse(head, &members);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  const std::string reason =
      fmt::format("the agent's message of {} bytes is over the limit of {} bytes", bytes, limit);
  Inbound in;
  if (const auto reply_id = parse_rpc_id(&members.id); reply_id && members.outcome) {
    in.kind = Kind::Reply;
    in.reply_id = *reply_id;
    in.refusal = reason;
    return in;
  }
  if (!members.method) return std::nullopt;
  if (members.id.is_string() || members.id.is_number_integer()) {
    in.kind = Kind::Call;
    in.method = *members.method;
    in.id = members.id;
    in.refusal = reason;
    return in;
  }
  const bool tool_update =
      members.update_kind == "tool_call" || members.update_kind == "tool_call_update";
  if (*members.method != "session/update" || !tool_update || !members.session_id ||
      !members.tool_call_id)
    return std::nullopt;
  Json update = {
      {"sessionUpdate", *members.update_kind},
      {"toolCallId", *members.tool_call_id},
      {"status", "failed"},
      {"content",
       Json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", reason}}}}})}};
  if (members.title) update["title"] = *members.title;
  in.kind = Kind::Notify;
  in.method = *members.method;
  in.message = {{"jsonrpc", "2.0"},
                {"method", *members.method},
                {"params", {{"sessionId", *members.session_id}, {"update", std::move(update)}}}};
  return in;
}

std::expected<Inbound, std::string> decode_tree_line(std::string_view line) {
  auto decoded = decode_tree_text(line);
  if (decoded) return decoded;
  // Only a line refused as it stands is looked at for lone halves of a pair.
  if (const auto repaired = with_lone_surrogates_replaced(line)) {
    if (auto again = decode_tree_text(*repaired)) return again;
  }
  return decoded;
}

}  // namespace vorrel::acp_client::protocol
