// The decoding of one incoming line: a streamed reply's chunk is read without building its tree;
// every other line has one parse into a tree that counts the nesting as it goes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A member outside the chunk's form whose presence changes what the tree's reading of a chunk line
// makes of it: an id or an outcome makes the line a call or a reply; the other names of the
// session and of a thought's message id are read when the usual ones are not there; a tool
// call's id ties the update to a prompt that may have been stopped. `level` counts from the
// line's object (1) to the content (4).
bool heeded(int level, std::string_view key) {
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
// A member of the `_meta` beside an update that is an event of its own: the context size.
bool context_size(std::string_view key) {
  return key == "totalTokens" || key == "total_tokens";
}

// A run of JSON's bytes fixed when the program is built, and where each of its tokens begins: a
// text through its closing quote (or the run's end), or one byte between texts.
template <std::size_t N>
struct FixedRun {
  char bytes[N]{};
  consteval FixedRun(const char (&word)[N]) {  // NOLINT: taken from a literal where it is named
    for (std::size_t i = 0; i < N; ++i) bytes[i] = word[i];
  }
  consteval std::size_t token_end(std::size_t i) const {
    if (bytes[i] != '"') return i + 1;
    for (std::size_t j = i + 1; j < N - 1; ++j)
      if (bytes[j] == '"') return j + 1;
    return N - 1;
  }
  consteval std::size_t tokens() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < N - 1; i = token_end(i)) ++n;
    return n;
  }
  // The start of each token, and the run's end after them.
  template <std::size_t Count>
  consteval std::array<std::size_t, Count + 1> token_starts() const {
    std::array<std::size_t, Count + 1> out{};
    std::size_t at = 0;
    for (std::size_t t = 0; t < Count; ++t) {
      out[t] = at;
      at = token_end(at);
    }
    out[Count] = at;
    return out;
  }
};

// Reads a chunk line byte by byte, the way agents write it and the ways they may: the members of
// each object in any order, white space between tokens, escapes in texts, and members the chunk
// does not use (an agent's `_meta`, another member the protocol grows) at every level, read
// through to their ends and left aside. It takes the same lines as `ChunkReader` below and reads
// the same chunk from them, only cheaper; a line it cannot read exactly (a key written with an
// escape, a lone half of a UTF-16 pair, a number the tree might not hold, a fault anywhere) is
// refused and left to that reader, which reads it as before.
class ChunkScanner {
 public:
  std::optional<StreamChunkView> read(std::string_view line) {
    at_ = line.data();
    end_ = line.data() + line.size();
    // The compact form's readings keep a record of their own between lines, cleared by its flags;
    // the members' reading has one in the call, kept where the compiler likes. (A record made
    // afresh is filled with zeros first, slower than the rest of a compact line's reading.)
    if (compact<false>(skeleton_) || (at_ = line.data(), compact<true>(skeleton_)))
      return chunk(skeleton_);
    at_ = line.data();
    Found f;
    if (!top(f)) return std::nullopt;
    return chunk(f);
  }

 private:
  using Text = std::optional<std::string_view>;
  struct Found {
    Text version, method, session_id, kind, message_id, type, text;
    bool params = false, update = false, content = false;

    void clear() {
      for (Text* t : {&version, &method, &session_id, &kind, &message_id, &type, &text}) t->reset();
      params = update = content = false;
    }
  };

  // The chunk of a record read through its object, when nothing but white space follows it.
  [[gnu::always_inline]] std::optional<StreamChunkView> chunk(const Found& f) {
    space();
    if (at_ != end_ || !f.params || !f.update || !f.content || !f.text) return std::nullopt;
    if (f.method != "session/update" || !f.kind) return std::nullopt;
    StreamChunkView out;
    out.thought = is(*f.kind, "agent_thought_chunk");
    if (out.thought && f.text->empty()) return std::nullopt;
    out.session_id = f.session_id;
    out.message_id = f.message_id;
    out.text = *f.text;
    return out;
  }

  // The compact form every agent seen writes a chunk in, matched as whole runs of bytes: the
  // members up to the text in this order, the message id before the content or after it, no
  // space between tokens. Only the texts are read, by the same `text` as in any other order, and
  // whatever follows the text (the closing braces, or members more such as a `_meta`) is read on
  // by the members' own readers. A line that differs before its text answers false and is read
  // member by member from its start. `Spaced`, the same order with white space between its
  // tokens (as a pretty printer or a writer with spaces after its colons and commas writes it).
  template <bool Spaced>
  [[gnu::noinline]] bool compact(Found& f) {
    f.clear();
    if (!run<Spaced, R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")">() ||
        !once_open(f.session_id, rooms_[2]) ||
        !run<Spaced, R"(,"update":{"sessionUpdate":"agent_)">())
      return false;
    // The rest of the kind's text, with no space inside it.
    if (literal(R"(message_chunk")"))
      f.kind = "agent_message_chunk";
    else if (literal(R"(thought_chunk")"))
      f.kind = "agent_thought_chunk";
    else
      return false;
    if (!compact_message_id<Spaced>(f) || !run<Spaced, R"(,"content":{"type":"text","text":")">() ||
        !once_open(f.text, rooms_[5]))
      return false;
    f.version = "2.0";
    f.method = "session/update";
    f.type = "text";
    f.params = f.update = f.content = true;
    return rest([&](std::string_view k) { return content(f, k); }) &&
           (f.message_id || compact_message_id<Spaced>(f)) &&
           rest([&](std::string_view k) { return update(f, k); }) &&
           rest([&](std::string_view k) { return params(f, k); }) &&
           rest([&](std::string_view k) { return top_member(f, k); });
  }
  // A message id at the front of the compact form, if any; false for one that is not a text.
  template <bool Spaced>
  bool compact_message_id(Found& f) {
    return !run<Spaced, R"(,"messageId":")">() || once_open(f.message_id, rooms_[3]);
  }
  // A run of the compact form's bytes at the front, taken: as one run, or with white space allowed
  // before each of its tokens; nothing is taken when it is not there. The run begins between
  // tokens and its texts hold no escape; its tokens are told apart when the program is built, so
  // each is one comparison with bytes of known length.
  template <bool Spaced, FixedRun W>
  [[gnu::always_inline]] bool run() {
    if constexpr (!Spaced) {
      return literal(W.bytes);
    } else {
      const char* const from = at_;
      if (tokens<W>(std::make_index_sequence<W.tokens()>{})) return true;
      at_ = from;
      return false;
    }
  }
  template <FixedRun W, std::size_t... I>
  [[gnu::always_inline]] bool tokens(std::index_sequence<I...>) {
    static constexpr auto starts = W.template token_starts<W.tokens()>();
    return (token(W.bytes + starts[I], starts[I + 1] - starts[I]) && ...);
  }
  // One token of a run, after any white space.
  [[gnu::always_inline]] bool token(const char* bytes, std::size_t n) {
    space();
    if (static_cast<std::size_t>(end_ - at_) < n || __builtin_memcmp(at_, bytes, n) != 0)
      return false;
    at_ += n;
    return true;
  }

  bool top(Found& f) {
    return object([&](std::string_view key) { return top_member(f, key); });
  }
  [[gnu::always_inline]] bool top_member(Found& f, std::string_view key) {
    if (is(key, "jsonrpc")) return once(f.version, rooms_[0]);
    // Another method, or another kind of update, is not a chunk: the line is given up at once.
    if (is(key, "method")) return once(f.method, rooms_[1]) && is(*f.method, "session/update");
    if (is(key, "params"))
      return nested(f.params, [&](std::string_view k) { return params(f, k); });
    return other(1, key);
  }
  [[gnu::always_inline]] bool params(Found& f, std::string_view key) {
    if (is(key, "sessionId")) return once(f.session_id, rooms_[2]);
    if (is(key, "update"))
      return nested(f.update, [&](std::string_view k) { return update(f, k); });
    if (is(key, "_meta")) return meta();
    return other(2, key);
  }
  [[gnu::always_inline]] bool update(Found& f, std::string_view key) {
    if (is(key, "sessionUpdate"))
      return raw_once(f.kind) &&
             (is(*f.kind, "agent_message_chunk") || is(*f.kind, "agent_thought_chunk"));
    if (is(key, "messageId")) return once(f.message_id, rooms_[3]);
    if (is(key, "content"))
      return nested(f.content, [&](std::string_view k) { return content(f, k); });
    return other(3, key);
  }
  [[gnu::always_inline]] bool content(Found& f, std::string_view key) {
    if (is(key, "type")) return once(f.type, rooms_[4]);
    if (is(key, "text")) return once(f.text, rooms_[5]);
    return other(4, key);
  }
  // The `_meta` beside an update, read through, unless it holds the context size.
  bool meta() {
    space();
    if (at_ == end_ || *at_ != '{') return value(2);
    return object([&](std::string_view key) { return !context_size(key) && value(3); });
  }
  // A member outside the form, at `level`: read through unless the tree heeds it.
  bool other(int level, std::string_view key) {
    return !heeded(level, key) && value(static_cast<std::size_t>(level));
  }

  // A text compared with a word of known length, inline.
  template <std::size_t N>
  [[gnu::always_inline]] static bool is(std::string_view text, const char (&word)[N]) {
    return text.size() == N - 1 && __builtin_memcmp(text.data(), word, N - 1) == 0;
  }
  // JSON's white space (space, tab, line feed, carriage return) passed. Every byte above the
  // space ends the run on its first comparison; the few below it are told by one mask.
  [[gnu::always_inline]] void space() {
    constexpr std::uint64_t kSpaces =
        (1ULL << ' ') | (1ULL << '\t') | (1ULL << '\n') | (1ULL << '\r');
    for (; at_ != end_; ++at_) {
      const auto c = static_cast<unsigned char>(*at_);
      if (c > ' ' || ((kSpaces >> c) & 1) == 0) return;
    }
  }
  // The byte `c` next, after any white space: taken where it stands first (the compact form has
  // no space between tokens).
  [[gnu::always_inline]] bool take(char c) {
    if (at_ != end_ && *at_ == c) {
      ++at_;
      return true;
    }
    space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  // The members of an object at the front, each key handed to `member`, which reads its value
  // and answers false for a member that breaks the form. A key is taken as written: one with an
  // escape is refused.
  template <class Member>
  [[gnu::always_inline]] bool object(Member&& member) {
    if (!take('{')) return false;
    return take('}') || members_on(member);
  }
  // The rest of an object after one of its members, through its closing brace.
  template <class Member>
  [[gnu::always_inline]] bool rest(Member&& member) {
    if (take('}')) return true;
    return take(',') && members_on(member);
  }
  // The members of an object from its next key through its closing brace.
  template <class Member>
  [[gnu::always_inline]] bool members_on(Member& member) {
    for (;;) {
      std::string_view key;
      if (!take('"') || !plain_text(key) || !take(':') || !member(key)) return false;
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }
  // The object of a member met once.
  template <class Member>
  [[gnu::always_inline]] bool nested(bool& seen, Member&& member) {
    if (seen) return false;
    seen = true;
    return object(std::forward<Member>(member));
  }
  // The text of a member met once, unescaped into `room` when it has escapes.
  bool once(Text& into, std::string& room) { return take('"') && once_open(into, room); }
  // The same, its opening quote taken.
  [[gnu::always_inline]] bool once_open(Text& into, std::string& room) {
    if (into) return false;
    std::string_view out;
    if (!text(out, room)) return false;
    into = out;
    return true;
  }
  // The same for a text taken as written (a kind of update).
  bool raw_once(Text& into) {
    if (into || !take('"')) return false;
    std::string_view out;
    if (!plain_text(out)) return false;
    into = out;
    return true;
  }

  // Where the plain run of a text from `from` ends: at a quote, a back slash, a control byte or
  // the end. `ascii` is cleared unless every byte passed was ASCII. A run of ASCII (every key and
  // id, most texts) is passed here inline, sixteen bytes at a time where the processor allows; one
  // past ASCII goes on by the shared scan.
  [[gnu::always_inline]] static std::size_t plain_end(std::string_view rest, std::size_t from,
                                                      bool& ascii) {
    const char* p = rest.data() + from;
    const char* const end = rest.data() + rest.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'),
                  space = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed, a byte past ASCII is below the space, with the control bytes.
      const __m128i stops =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, slash)),
                       _mm_cmplt_epi8(bytes, space));
      if (const int mask = _mm_movemask_epi8(stops); mask != 0) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
    }
#endif
    for (; p != end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    const auto at = static_cast<std::size_t>(p - rest.data());
    if (p == end || static_cast<unsigned char>(*p) < 0x80) return at;
    ascii = false;
    return core::json::plain_text_end(rest, at);
  }
  // The bytes of a text up to its closing quote (the opening one taken), without escapes; false
  // for a text with one, or with a byte a JSON text may not hold raw, or that is not UTF-8.
  [[gnu::always_inline]] bool plain_text(std::string_view& out) {
    const std::string_view rest(at_, static_cast<std::size_t>(end_ - at_));
    bool ascii = true;
    const std::size_t stop = plain_end(rest, 0, ascii);
    if (stop == rest.size() || rest[stop] != '"') return false;
    out = rest.substr(0, stop);
    at_ += stop + 1;
    return ascii || core::text::is_valid_utf8(out);
  }
  // A text (its opening quote taken): its bytes where they lie when it has no escape, else
  // unescaped into `room`. Refused: a byte a JSON text may not hold raw, bytes that are not UTF-8,
  // an unknown escape, a lone half of a UTF-16 pair.
  [[gnu::always_inline]] bool text(std::string_view& out, std::string& room) {
    const std::string_view rest(at_, static_cast<std::size_t>(end_ - at_));
    bool ascii = true;
    const std::size_t stop = plain_end(rest, 0, ascii);
    if (stop < rest.size() && rest[stop] == '"') {
      out = rest.substr(0, stop);
      at_ += stop + 1;
      return ascii || core::text::is_valid_utf8(out);
    }
    return escaped_text(rest, stop, ascii, out, room);
  }
  // The rest of a text from `stop`, where its plain run ended short of its closing quote.
  [[gnu::noinline]] bool escaped_text(std::string_view rest, std::size_t stop, bool ascii,
                                      std::string_view& out, std::string& room) {
    room.clear();
    std::size_t copied = 0;
    for (;;) {
      if (stop == rest.size() || static_cast<unsigned char>(rest[stop]) < 0x20) return false;
      room.append(rest, copied, stop - copied);
      if (rest[stop] == '"') break;
      const auto used = unescape(rest.substr(stop), room);
      if (!used) return false;
      copied = stop + used;
      stop = plain_end(rest, copied, ascii);
    }
    // What an escape writes is whole UTF-8; the raw bytes around it are checked with it.
    if (!ascii && !core::text::is_valid_utf8(room)) return false;
    at_ += stop + 1;
    out = room;
    return true;
  }
  // The escape at the front of `at` written into `room`; the bytes it took, none for a fault.
  static std::size_t unescape(std::string_view at, std::string& room) {
    if (at.size() < 2) return 0;
    switch (at[1]) {
      case '"':
      case '\\':
      case '/':
        room.push_back(at[1]);
        return 2;
      case 'b':
        room.push_back('\b');
        return 2;
      case 'f':
        room.push_back('\f');
        return 2;
      case 'n':
        room.push_back('\n');
        return 2;
      case 'r':
        room.push_back('\r');
        return 2;
      case 't':
        room.push_back('\t');
        return 2;
      case 'u':
        return unicode(at, room);
      default:
        return 0;
    }
  }
  // A \u escape, or a pair of them for a character past the Basic Multilingual Plane.
  static std::size_t unicode(std::string_view at, std::string& room) {
    const auto unit = hex4(at, 2);
    if (!unit || low_surrogate(*unit)) return 0;
    if (!high_surrogate(*unit)) {
      core::text::append_utf8(room, *unit);
      return 6;
    }
    if (at.size() < 12 || at[6] != '\\' || at[7] != 'u') return 0;
    const auto low = hex4(at, 8);
    if (!low || !low_surrogate(*low)) return 0;
    core::text::append_utf8(room, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
    return 12;
  }
  // Reads a value through to its end as strictly as the tree parse does: every text checked,
  // every number and literal read whole, the arrays and objects counted against the nesting limit
  // from `depth`, that of the object or array holding the value.
  bool value(std::size_t depth) {
    space();
    if (at_ == end_) return false;
    switch (*at_) {
      case '"': {
        ++at_;
        std::string_view unused;
        return text(unused, scratch_);
      }
      case '{':
        return depth < kMaxNesting && object([&](std::string_view) { return value(depth + 1); });
      case '[': {
        if (depth >= kMaxNesting) return false;
        ++at_;
        if (take(']')) return true;
        for (;;) {
          if (!value(depth + 1)) return false;
          if (take(']')) return true;
          if (!take(',')) return false;
        }
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }
  // A run of bytes of known length at the front, taken.
  template <std::size_t N>
  [[gnu::always_inline]] bool literal(const char (&word)[N]) {
    if (static_cast<std::size_t>(end_ - at_) < N - 1 || __builtin_memcmp(at_, word, N - 1) != 0)
      return false;
    at_ += N - 1;
    return true;
  }
  // A number by JSON's grammar, of a size every reader holds: a long one, or an exponent of more
  // than two digits (which may not fit a double), is refused.
  bool number() {
    const char* const begin = at_;
    auto digits = [&] {
      const char* from = at_;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      return static_cast<std::size_t>(at_ - from);
    };
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ != end_ && *at_ == '0')
      ++at_;
    else if (digits() == 0)
      return false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (digits() == 0) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      const std::size_t exponent = digits();
      if (exponent == 0 || exponent > 2) return false;
    }
    return at_ - begin <= 40;
  }

  const char* at_ = nullptr;
  const char* end_ = nullptr;
  // The unescaped texts: jsonrpc, method, sessionId, messageId, type, text; and of skipped texts.
  std::string rooms_[6], scratch_;
  Found skeleton_;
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
    if (auto scanned = scanner_.read(line)) return scanned;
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

  // The `_meta` beside an update, read through, unless it holds the context size.
  static bool meta_without_size(simdjson::ondemand::value& value) {
    simdjson::ondemand::json_type type;
    if (value.type().get(type)) return false;
    if (type != simdjson::ondemand::json_type::object) return skip(value, 2);
    Object meta;
    if (value.get_object().get(meta)) return false;
    return members(meta, [](std::string_view key, simdjson::ondemand::value& v) {
      return !context_size(key) && skip(v, 3);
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

  ChunkScanner scanner_;
  simdjson::ondemand::parser parser_;
  std::string padded_;
};

}  // namespace

StreamChunk StreamChunkView::owned(std::size_t text_room) const {
  StreamChunk out;
  if (session_id) out.session_id.emplace(*session_id);
  out.text.reserve(std::max(text.size(), text_room));
  out.text.assign(text);
  if (message_id) out.message_id.emplace(*message_id);
  out.thought = thought;
  return out;
}

std::optional<StreamChunkView> read_stream_chunk(std::string_view line, std::size_t room_after) {
  thread_local ChunkReader chunks;
  return chunks.read(line, room_after);
}

std::optional<StreamChunkView> scan_stream_chunk(std::string_view line) {
  thread_local ChunkScanner scanner;
  return scanner.read(line);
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
