#include "core/json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "core/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorrel::core::json {

namespace {

template <class J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Whether any of the eight bytes in `word` is a control character, a quote or a backslash (the
// bytes that need an escape): the usual word-at-a-time tests, exact for "any byte".
bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

#if defined(__SSE2__)
// Where the run of bytes from `from` that need no escape ends, sixteen bytes at a time: at a quote,
// a back slash, a control character, or within the last fifteen bytes before `to`.
const char* plain_run_end(const char* from, const char* to) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (to - from >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    // A byte of at most 0x1F is its own minimum with 0x1F (unsigned).
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, slash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(bytes, below_space), bytes));
    if (const int mask = _mm_movemask_epi8(stops); mask != 0)
      return from + __builtin_ctz(static_cast<unsigned>(mask));
    from += 16;
  }
  return from;
}
#endif

}  // namespace

std::size_t plain_text_end(std::string_view text, std::size_t from) {
  std::size_t i = std::min(from, text.size());
  // Runs of plain text (most of it) are passed over sixteen bytes at a time where the processor
  // allows, else a word at a time.
#if defined(__SSE2__)
  i = static_cast<std::size_t>(plain_run_end(text.data() + i, text.data() + text.size()) -
                               text.data());
#endif
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word_needs_escape(word)) break;
    i += 8;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

namespace {

// The escapes the library writes: the short ones, and \u00XX (lower-case digits) for the other
// control characters; every other byte of well-formed UTF-8 is copied as it is.
void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t copied = 0;
  for (std::size_t i = plain_text_end(text, 0); i < text.size(); i = plain_text_end(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + copied, i - copied);
    copied = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + copied, text.size() - copied);
  out.push_back('"');
}

template <class J>
void append_string(std::string& out, std::string_view text) {
  if (text::is_valid_utf8(text))
    append_escaped(out, text);
  else
    out += dump(J(std::string(text)), -1);  // the library's replacement of what is not UTF-8
}

// The library's compact text, written without its serializer, which decodes every byte of every
// string on its own (the larger part of an event's cost on its way to the page): the structure
// and the strings here, numbers and anything rarer in the library's own words.
template <class J>
void append_compact(std::string& out, const J& value) {
  using Kind = nlohmann::detail::value_t;
  switch (value.type()) {
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_string<J>(out, key);
        out.push_back(':');
        append_compact(out, member);
      }
      out.push_back('}');
      return;
    }
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.template get_ref<const typename J::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      return;
    }
    case Kind::string:
      append_string<J>(out, value.template get_ref<const typename J::string_t&>());
      return;
    case Kind::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Kind::null:
      out += "null";
      return;
    default:
      out += dump(value, -1);
      return;
  }
}

template <class J>
std::string compact_text(const J& value) {
  // Room for an event's payload at once, instead of growing it four or five times.
  std::string out;
  out.reserve(256);
  append_compact(out, value);
  return out;
}

template <class J>
std::expected<J, std::string> parse_impl(std::string_view text, ParseOptions options) {
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  typename J::parser_callback_t callback = nullptr;
  if (options.reject_duplicate_keys) {
    callback = [&](int, nlohmann::json::parse_event_t event, J& parsed) {
      using E = nlohmann::json::parse_event_t;
      if (event == E::object_start) {
        keys.emplace_back();
      } else if (event == E::object_end) {
        if (!keys.empty()) keys.pop_back();
      } else if (event == E::key && !keys.empty()) {
        if (!keys.back().insert(parsed.template get<std::string>()).second) duplicate = true;
      }
      return true;
    };
  }
  try {
    J value = J::parse(text.begin(), text.end(), callback, true, false);
    if (duplicate) return std::unexpected(std::string("duplicate key in object"));
    return value;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(reader_error(e.what()));
  }
}

}  // namespace

std::string reader_error(std::string_view what) {
  // What follows the quote ("; expected …") goes with it: the quoted input may hold those words.
  return std::string(what.substr(0, what.find("; last read: '")));
}

std::string pretty(const Json& value) {
  return dump(value, 2);
}
std::string pretty(const OrderedJson& value) {
  return dump(value, 2);
}
std::string compact(const Json& value) {
  return compact_text(value);
}
void append_string(std::string& out, std::string_view text) {
  append_string<Json>(out, text);
}
std::string compact(const OrderedJson& value) {
  return compact_text(value);
}

std::expected<Json, std::string> parse(std::string_view text, ParseOptions options) {
  return parse_impl<Json>(text, options);
}

std::expected<OrderedJson, std::string> parse_ordered(std::string_view text, ParseOptions options) {
  return parse_impl<OrderedJson>(text, options);
}

std::optional<std::string> get_string(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> get_bool(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::uint32_t> get_u32(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > 0xffffffffULL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < 0 || v > 0xffffffffLL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace vorrel::core::json
