// The decoding of one incoming line: a single parse that counts the nesting as it goes and reads
// a streamed reply's chunk without building its tree.
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "acp_client/protocol/message.hpp"

namespace vorrel::acp_client::protocol {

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

// Reads a line as a chunk of the plain form (see `StreamChunk`) for as long as it keeps to that
// form, holding what it has read; at the first thing outside it (another member, another type,
// a repeated member, another kind of update at the end) it hands what it holds to the tree parse
// and goes on as that parse, so that every line is still read once and any other line gets the
// very tree an ordinary parse gives it.
// One reader serves the lines of its thread in turn. A key of the form is held as the form's own
// key (it is known), and a text value is taken by trading buffers with the parser: the parser goes
// on with the room of the text held before, so that neither side copies a text or grows a buffer
// it already had, and the chunk's texts are moved out whole.
class LineReader {
 public:
  // Starts a line whose tree, if it needs one, goes to `out`.
  void begin(Json& out) {
    dom_.emplace(out);
    plain_ = true;
    count_ = 0;
    depth_ = 0;
    pending_ = nullptr;
    seen_ = 0;
  }

  bool null() { return to_tree() && dom_->null(); }
  bool boolean(bool v) { return to_tree() && dom_->boolean(v); }
  bool number_integer(Json::number_integer_t v) { return to_tree() && dom_->number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return to_tree() && dom_->number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& text) {
    return to_tree() && dom_->number_float(v, text);
  }
  bool binary(Json::binary_t& v) { return to_tree() && dom_->binary(v); }
  bool start_array(std::size_t n) { return to_tree() && dom_->start_array(n); }
  bool end_array() { return dom_->end_array(); }  // an array is only ever read as the tree

  bool string(std::string& v) {
    if (plain_ && pending_ && pending_->opens == Object::None) {
      const auto at = record(Seen::String);
      held_[at].text.swap(v);
      text_at_[index(pending_->slot)] = at;
      pending_ = nullptr;
      return true;
    }
    return to_tree() && dom_->string(v);
  }
  bool key(std::string& k) {
    if (plain_ && depth_ > 0)
      if (const Member* m = member(objects_[depth_ - 1], k); m && !has(m->slot)) {
        seen_ |= bit(m->slot);
        pending_ = m;
        held_[record(Seen::Key)].key = m->key;
        return true;
      }
    return to_tree() && dom_->key(k);
  }
  bool start_object(std::size_t n) {
    if (plain_) {
      const Object opened = depth_ == 0 && count_ == 0 ? Object::Top
                            : pending_                 ? pending_->opens
                                                       : Object::None;
      if (opened != Object::None) {
        objects_[depth_++] = opened;
        pending_ = nullptr;
        record(Seen::Start);
        return true;
      }
    }
    return to_tree() && dom_->start_object(n);
  }
  bool end_object() {
    if (!plain_) return dom_->end_object();
    record(Seen::End);
    if (--depth_ > 0 || is_chunk()) return true;
    return to_tree();  // what was held is the whole line
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_->parse_error(at, token, e);
  }

  bool too_deep() const { return dom_->too_deep; }
  // The chunk, when the whole line kept to the plain form (call once the parse has succeeded).
  std::optional<StreamChunk> take_chunk() {
    if (!plain_) return std::nullopt;
    StreamChunk chunk;
    chunk.session_id = take(Slot::SessionId);
    chunk.text = std::move(*take(Slot::Text));
    chunk.message_id = take(Slot::MessageId);
    chunk.thought = text_of(Slot::SessionUpdate) == "agent_thought_chunk";
    return chunk;
  }

 private:
  enum class Object : std::uint8_t { Top, Params, Update, Content, None };
  enum class Slot : std::uint8_t {
    Jsonrpc,
    Method,
    Params,
    SessionId,
    Update,
    SessionUpdate,
    MessageId,
    Content,
    Type,
    Text
  };
  enum class Seen : std::uint8_t { Start, Key, String, End };
  // A member of the plain form: the object it is in, its key, and the object its value opens
  // (None: its value is a text).
  struct Member {
    Object in;
    std::string_view key;
    Slot slot;
    Object opens;
  };
  static constexpr std::array<Member, 10> kForm = {{
      {Object::Top, "jsonrpc", Slot::Jsonrpc, Object::None},
      {Object::Top, "method", Slot::Method, Object::None},
      {Object::Top, "params", Slot::Params, Object::Params},
      {Object::Params, "sessionId", Slot::SessionId, Object::None},
      {Object::Params, "update", Slot::Update, Object::Update},
      {Object::Update, "sessionUpdate", Slot::SessionUpdate, Object::None},
      {Object::Update, "messageId", Slot::MessageId, Object::None},
      {Object::Update, "content", Slot::Content, Object::Content},
      {Object::Content, "type", Slot::Type, Object::None},
      {Object::Content, "text", Slot::Text, Object::None},
  }};
  static constexpr std::size_t kObjects = static_cast<std::size_t>(Object::None);
  // Each member is read once (its key and its value, a text or an object's start), after the
  // line's own start, and each object ends once: no more can be held.
  static constexpr std::size_t kMostHeld = 1 + 2 * kForm.size() + kObjects;

  static std::size_t index(Slot s) { return static_cast<std::size_t>(s); }
  static unsigned bit(Slot s) { return 1u << index(s); }
  static const Member* member(Object in, std::string_view key) {
    for (const auto& m : kForm)
      if (m.in == in && m.key == key) return &m;
    return nullptr;
  }

  std::size_t record(Seen what) {
    held_[count_].what = what;
    return count_++;
  }

  // Whether the member was read (a text member's value is then held at `text_at_`).
  bool has(Slot s) const { return seen_ & bit(s); }
  std::string_view text_of(Slot s) const {
    return has(s) ? std::string_view(held_[text_at_[index(s)]].text) : std::string_view();
  }
  std::optional<std::string> take(Slot s) {
    if (!has(s)) return std::nullopt;
    return std::move(held_[text_at_[index(s)]].text);
  }

  // The whole line was a chunk that the tree's reading would turn into the same one event: a
  // message chunk with a text, or a thought with a non-empty one.
  bool is_chunk() const {
    const bool objects = has(Slot::Params) && has(Slot::Update) && has(Slot::Content);
    if (!objects || text_of(Slot::Method) != "session/update" || !has(Slot::Text)) return false;
    const auto kind = text_of(Slot::SessionUpdate);
    if (kind == "agent_message_chunk") return true;
    return kind == "agent_thought_chunk" && !text_of(Slot::Text).empty();
  }

  // Hands what was held to the tree parse, which takes the line from here.
  bool to_tree() {
    if (!plain_) return true;
    plain_ = false;
    for (std::size_t i = 0; i < count_; ++i) {
      auto& held = held_[i];
      bool ok = true;
      switch (held.what) {
        case Seen::Start:
          ok = dom_->start_object(static_cast<std::size_t>(-1));
          break;
        case Seen::Key:
          held.text.assign(held.key);
          ok = dom_->key(held.text);
          break;
        case Seen::String:
          ok = dom_->string(held.text);
          break;
        case Seen::End:
          ok = dom_->end_object();
          break;
      }
      if (!ok) return false;
    }
    return true;
  }

  struct Held {
    Seen what = Seen::Start;
    std::string_view key;  // Key: the form's key
    std::string text;      // String: the value; Key: its copy, made only for the tree
  };
  std::optional<DepthLimitedDom> dom_;
  bool plain_ = true;
  std::array<Held, kMostHeld> held_;
  std::size_t count_ = 0;
  std::array<Object, kObjects> objects_{};
  std::size_t depth_ = 0;
  const Member* pending_ = nullptr;  // the member whose value comes next
  unsigned seen_ = 0;
  std::array<std::size_t, kForm.size()> text_at_{};
};

}  // namespace

std::expected<Inbound, std::string> decode_line(std::string_view line) {
  try {
    Json value;
    thread_local LineReader reader;
    reader.begin(value);
    const bool whole = Json::sax_parse(line, &reader);
    if (reader.too_deep()) return decode_too_deep(line);
    if (!whole) return std::unexpected(std::string("JSON could not be parsed"));
    if (auto chunk = reader.take_chunk()) {
      Inbound in;
      in.kind = Kind::Notify;
      in.method = "session/update";
      in.chunk = std::move(chunk);
      return in;
    }
    return classify(std::move(value));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace vorrel::acp_client::protocol
