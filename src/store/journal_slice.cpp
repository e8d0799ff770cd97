#include "store/journal_slice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <iterator>

#include "core/json.hpp"
#include "core/text.hpp"
#include "store/journal_book.hpp"

namespace vorrel::store {

namespace fs = std::filesystem;
using core::json::Json;

namespace {

// A pointer into the text that tells the scan how far the parser has read.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** cursor = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    *cursor = at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& o) const { return at == o.at; }
};

// One row of the list: its bytes in the text and its id.
struct RowSpan {
  std::size_t begin = 0, end = 0;
  std::string id;
};

// The fields a row must hold as texts, in object form; the positional form holds 5 to 8 values.
constexpr std::array<std::string_view, 4> kTextFields = {"id", "role", "content", "createdAt"};
constexpr unsigned kAllTextFields = (1u << kTextFields.size()) - 1;
constexpr std::size_t kMinPositional = 5, kMaxPositional = 8;

// Finds the rows of a list without building its values. It gives up (`fits` unset) on anything
// the whole load would not read as a plain list of rows, so that the whole load then decides.
class RowScan final : public Json::json_sax_t {
 public:
  RowScan(const char* base, const char* const* cursor) : base_(base), cursor_(cursor) {}

  std::vector<RowSpan> rows;
  bool fits = true;
  bool list = false;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    if (depth_ == 2) {
      if (positional_ && values_ == 0) {
        rows.back().id = text;
        has_id_ = true;
      } else if (!positional_ && field_ >= 0) {
        if (field_ == 0) {
          rows.back().id = text;
          has_id_ = true;
        }
        fields_ |= 1u << field_;
      }
    }
    return value();
  }

  bool start_object(std::size_t) override {
    if (!open()) return false;
    // The key lists are kept per depth and reused: a row costs no allocation for them.
    if (keys_.size() < depth_) keys_.resize(depth_);
    keys_[depth_ - 1].clear();
    if (depth_ == 2) start_row(false);
    return true;
  }
  bool key(string_t& name) override {
    auto& seen = keys_[depth_ - 1];
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return give_up();
    seen.push_back(name);
    if (depth_ == 2) {
      field_ = -1;
      for (std::size_t i = 0; i < kTextFields.size(); ++i)
        if (name == kTextFields[i]) field_ = static_cast<int>(i);
    }
    return true;
  }
  bool end_object() override {
    if (depth_ == 2 && fields_ != kAllTextFields) return give_up();
    return close();
  }

  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      list = true;
      ++depth_;
      return true;
    }
    if (!open()) return false;
    if (depth_ == 2) start_row(true);
    return true;
  }
  bool end_array() override {
    if (depth_ == 2 && (values_ < kMinPositional || values_ > kMaxPositional)) return give_up();
    return close();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return give_up();
  }

 private:
  std::size_t position() const { return static_cast<std::size_t>(*cursor_ - base_); }

  bool give_up() {
    fits = false;
    return false;
  }

  // A scalar: a row's value, or (at the top or as a row) something the whole load rejects.
  bool value() {
    if (depth_ < 2) return give_up();
    if (depth_ == 2) after_row_value();
    return true;
  }
  void after_row_value() {
    ++values_;
    field_ = -1;
  }

  // An object or array starts (its bracket just read).
  bool open() {
    if (depth_ == 0) return give_up();  // the whole load wants a list
    if (depth_ == 2) after_row_value();
    ++depth_;
    return true;
  }
  bool close() {
    if (depth_ == 2) {
      if (!has_id_) return give_up();
      rows.back().end = position();
    }
    --depth_;
    return true;
  }

  void start_row(bool positional) {
    rows.push_back({position() - 1, 0, {}});
    positional_ = positional;
    has_id_ = false;
    values_ = 0;
    fields_ = 0;
    field_ = -1;
  }

  const char* base_;
  const char* const* cursor_;
  std::size_t depth_ = 0;
  std::vector<std::vector<std::string>> keys_;  // the keys of the open object at each depth
  bool positional_ = false, has_id_ = false;
  std::size_t values_ = 0;
  unsigned fields_ = 0;
  int field_ = -1;
};

// The file's bytes; nothing when it cannot be read (the whole load reports that).
std::optional<std::string> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The answer from the file alone, or nothing when the whole load must give it.
std::optional<std::vector<ChatMessageStored>> range_from_file(std::string_view session_id,
                                                              const MessageRange& range) {
  if (!range.from_id && !range.last) return std::nullopt;  // the whole list: the whole load
  const auto path = journal_path(session_id);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (fs::exists(journal_tail_path(*path), ec) || ec) return std::nullopt;
  const auto text = read_text(*path);
  if (!text || !core::text::is_valid_utf8(*text)) return std::nullopt;
  if (text->find_first_not_of(" \t\r\n") == std::string::npos)
    return std::vector<ChatMessageStored>{};

  const char* cursor = text->data();
  RowScan scan(text->data(), &cursor);
  const CountingIterator first{text->data(), &cursor};
  const CountingIterator last{text->data() + text->size(), &cursor};
  const bool parsed = Json::sax_parse(first, last, &scan, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!parsed || !scan.fits || !scan.list) return std::nullopt;

  const auto& rows = scan.rows;
  std::optional<std::size_t> from_at;
  if (range.from_id) {
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&](const RowSpan& r) { return r.id == *range.from_id; });
    if (at != rows.end()) from_at = static_cast<std::size_t>(at - rows.begin());
  }
  const std::size_t begin = range_begin(rows.size(), from_at, range.last);
  // An answer of the whole list is the whole load's; it then stays open for the next reads.
  if (begin == 0 && !rows.empty()) return std::nullopt;
  std::vector<ChatMessageStored> out;
  out.reserve(rows.size() - begin);
  for (std::size_t i = begin; i < rows.size(); ++i) {
    const std::string_view bytes(text->data() + rows[i].begin, rows[i].end - rows[i].begin);
    auto value = core::json::parse(bytes, {.reject_duplicate_keys = true});
    if (!value) return std::nullopt;
    auto message = message_from_json(*value);
    if (!message) return std::nullopt;
    out.push_back(std::move(*message));
  }
  return out;
}

}  // namespace

std::size_t range_begin(std::size_t count, std::optional<std::size_t> from_at,
                        std::optional<std::uint64_t> last) {
  std::size_t begin = std::min(from_at.value_or(0), count);
  if (last && *last < count - begin) begin = count - static_cast<std::size_t>(*last);
  return begin;
}

std::vector<ChatMessageStored> load_messages_range(std::string_view session_id,
                                                   const MessageRange& range) {
  if (auto open = journal_book::range(session_id, range, false)) return std::move(*open);
  if (auto quick = range_from_file(session_id, range)) return std::move(*quick);
  return journal_book::range(session_id, range, true).value_or(std::vector<ChatMessageStored>{});
}

}  // namespace vorrel::store
