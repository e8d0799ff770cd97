#include "store/journal_slice.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <limits>
#include <list>
#include <memory>
#include <mutex>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/journal_book.hpp"
#include "store/tail_file.hpp"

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

// A row's fields, in the positional form's order.
enum class Field { Id, Role, Content, Thought, CreatedAt, IsError, Attachments, Marker, Other };
constexpr std::array<std::string_view, 8> kFieldNames = {
    "id", "role", "content", "thought", "createdAt", "isError", "attachments", "marker"};
// The fields an object row must hold; the positional form holds 5 to 8 values.
constexpr unsigned kRequiredFields =
    1u << static_cast<int>(Field::Id) | 1u << static_cast<int>(Field::Role) |
    1u << static_cast<int>(Field::Content) | 1u << static_cast<int>(Field::CreatedAt);
constexpr std::size_t kMinPositional = 5, kMaxPositional = 8;

enum class Kind { Null, Bool, Number, String, Object, Array, Binary };

// Finds the rows of a list without building its values, and checks each row's values by kind as
// the row reader does, so that a row the reader would reject is seen without parsing it. It gives
// up (`fits` unset) on anything the whole load would not read as a plain list of rows; the whole
// load then decides (and sets a damaged file aside).
class RowScan final : public Json::json_sax_t {
 public:
  RowScan(const char* base, const char* const* cursor) : base_(base), cursor_(cursor) {}

  std::vector<RowSpan> rows;
  bool fits = true;
  bool list = false;

  bool null() override { return scalar(Kind::Null, nullptr); }
  bool boolean(bool) override { return scalar(Kind::Bool, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Number, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Number, nullptr); }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(Kind::Number, nullptr);
  }
  bool binary(binary_t&) override { return scalar(Kind::Binary, nullptr); }
  bool string(string_t& text) override { return scalar(Kind::String, &text); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) return give_up();  // the whole load wants a list
    if (depth_ >= 2 && !value(Kind::Object, nullptr)) return false;
    ++depth_;
    // The key lists are kept per depth and reused: a row costs no allocation for them.
    if (keys_.size() < depth_) keys_.resize(depth_);
    keys_[depth_ - 1].clear();
    if (depth_ == 2) start_row(false);
    if (depth_ == 4 && in_attachments_) {
      attachment_fields_ = 0;
      attachment_field_ = -1;
    }
    return true;
  }
  bool key(string_t& name) override {
    auto& seen = keys_[depth_ - 1];
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return give_up();
    seen.push_back(name);
    if (depth_ == 2) {
      field_ = Field::Other;
      for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (name == kFieldNames[i]) field_ = static_cast<Field>(i);
    } else if (depth_ == 4 && in_attachments_) {
      attachment_field_ = name == "path" ? 0 : name == "name" ? 1 : name == "isDir" ? 2 : -1;
    }
    return true;
  }
  bool end_object() override {
    if (depth_ == 2 && (fields_ & kRequiredFields) != kRequiredFields) return give_up();
    if (depth_ == 4 && in_attachments_ && attachment_fields_ != 3) return give_up();
    return close();
  }

  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      list = true;
      ++depth_;
      return true;
    }
    if (depth_ >= 2) {
      const bool attachments = depth_ == 2 && current() == Field::Attachments;
      if (!value(Kind::Array, nullptr)) return false;
      if (attachments) in_attachments_ = true;
    }
    ++depth_;
    if (depth_ == 2) start_row(true);
    return true;
  }
  bool end_array() override {
    if (depth_ == 2 && (values_ < kMinPositional || values_ > kMaxPositional)) return give_up();
    if (depth_ == 3) in_attachments_ = false;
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

  Field current() const {
    if (!positional_) return field_;
    return values_ < kFieldNames.size() ? static_cast<Field>(values_) : Field::Other;
  }

  // A scalar: a value inside a row, or (at the top or as a row) something the whole load rejects.
  bool scalar(Kind kind, const std::string* text) {
    if (depth_ < 2) return give_up();
    return value(kind, text);
  }

  // A value starts at the current depth: a row's field, an attachment or an attachment's field
  // are checked by kind; anything deeper is the row reader's no more than its container is.
  bool value(Kind kind, const std::string* text) {
    if (depth_ == 2) return row_value(kind, text);
    if (in_attachments_ && depth_ == 3 && kind != Kind::Object) return give_up();
    if (in_attachments_ && depth_ == 4) {
      if (attachment_field_ == 0 || attachment_field_ == 1) {
        if (kind != Kind::String) return give_up();
        attachment_fields_ |= 1u << attachment_field_;
      } else if (attachment_field_ == 2 && kind != Kind::Bool) {
        return give_up();
      }
      attachment_field_ = -1;
    }
    return true;
  }

  bool row_value(Kind kind, const std::string* text) {
    const Field f = current();
    bool ok = true;
    switch (f) {
      case Field::Id:
      case Field::Role:
      case Field::Content:
        ok = kind == Kind::String;
        break;
      case Field::CreatedAt:
        ok = kind == Kind::String && core::time::parse_rfc3339(*text).has_value();
        break;
      case Field::Thought:
      case Field::Marker:
        ok = kind == Kind::Null || kind == Kind::String;
        break;
      case Field::IsError:
        ok = kind == Kind::Bool;
        break;
      case Field::Attachments:
        ok = kind == Kind::Null || kind == Kind::Array;
        break;
      case Field::Other:
        break;
    }
    if (!ok) return give_up();
    if (f == Field::Id) {
      rows.back().id = *text;
      has_id_ = true;
    }
    if (f != Field::Other) fields_ |= 1u << static_cast<int>(f);
    ++values_;
    field_ = Field::Other;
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
    fields_ = positional ? kRequiredFields : 0;  // the positional count stands for the fields
    field_ = Field::Other;
  }

  const char* base_;
  const char* const* cursor_;
  std::size_t depth_ = 0;
  std::vector<std::vector<std::string>> keys_;  // the keys of the open object at each depth
  bool positional_ = false, has_id_ = false;
  std::size_t values_ = 0;
  unsigned fields_ = 0;
  Field field_ = Field::Other;
  bool in_attachments_ = false;  // inside a row's attachment list
  unsigned attachment_fields_ = 0;
  int attachment_field_ = -1;
};

// The rows found in a journal file, kept for the file they were found in (device, inode, size and
// change time: every write replaces the file, and a replaced file is another inode), so that the
// next page of the same file reads only its own bytes. A few files are kept, the last used first.
struct ScanEntry {
  std::mutex mutex;  // one scan of a file at a time: a second reader waits and takes its rows
  FileIdentity identity;
  std::shared_ptr<const std::vector<RowSpan>> rows;
};
constexpr std::size_t kScansKept = 4;
std::mutex scans_mutex;
std::list<std::pair<std::string, std::shared_ptr<ScanEntry>>> scans;

std::shared_ptr<ScanEntry> scan_entry(const std::string& path) {
  std::lock_guard lock(scans_mutex);
  auto it =
      std::find_if(scans.begin(), scans.end(), [&](const auto& e) { return e.first == path; });
  if (it != scans.end()) {
    scans.splice(scans.begin(), scans, it);
  } else {
    scans.emplace_front(path, std::make_shared<ScanEntry>());
    if (scans.size() > kScansKept) scans.pop_back();
  }
  return scans.front().second;
}

FileIdentity identity_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A journal file open for reading with its rows: the whole text when it was scanned now, else
// the file itself, whose rows were found by an earlier scan of the same file.
struct ScannedFile {
  core::fs::UniqueFd fd;
  std::optional<std::string> text;
  std::shared_ptr<const std::vector<RowSpan>> rows;
};

// The rows of a text, or nothing when the whole load must read it (not a plain list of rows).
std::optional<std::vector<RowSpan>> scan_rows(const std::string& text) {
  const char* cursor = text.data();
  RowScan scan(text.data(), &cursor);
  const CountingIterator first{text.data(), &cursor};
  const CountingIterator last{text.data() + text.size(), &cursor};
  const bool parsed = Json::sax_parse(first, last, &scan, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!parsed || !scan.fits || !scan.list) return std::nullopt;
  return std::move(scan.rows);
}

// The journal's file with its rows, or nothing when the whole load must read it: a tail to
// replay beside it, a file that cannot be read, or one the whole load would not read as a plain
// list of rows. A missing or blank file has no rows.
std::optional<ScannedFile> scan_file(std::string_view session_id) {
  const auto path = journal_path(session_id);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (fs::exists(journal_tail_path(*path), ec) || ec) return std::nullopt;
  ScannedFile out;
  out.fd = core::fs::UniqueFd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!out.fd) {
    // Unreadable: the whole load reports it.
    if (errno != ENOENT) return std::nullopt;
    out.rows = std::make_shared<const std::vector<RowSpan>>();
    return out;
  }
  const auto identity = identity_of_fd(out.fd.get());
  if (!identity.exists) return std::nullopt;
  const auto entry = scan_entry(path->string());
  std::lock_guard lock(entry->mutex);
  if (entry->rows && entry->identity == identity) {
    out.rows = entry->rows;
    return out;
  }
  auto text = core::fs::read_up_to(out.fd.get(), std::numeric_limits<std::size_t>::max());
  if (!text || !core::text::is_valid_utf8(*text)) return std::nullopt;
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
    out.rows = std::make_shared<const std::vector<RowSpan>>();
  } else {
    auto rows = scan_rows(*text);
    if (!rows) return std::nullopt;
    out.rows = std::make_shared<const std::vector<RowSpan>>(std::move(*rows));
  }
  // what was read is the file as it was when it was opened, unless it changed in place meanwhile
  if (identity_of_fd(out.fd.get()) == identity) {
    entry->identity = identity;
    entry->rows = out.rows;
  }
  out.text = std::move(*text);
  return out;
}

// The rows [begin, end) of a scanned file, parsed; nothing when one of them does not read.
std::optional<std::vector<ChatMessageStored>> parse_rows(const ScannedFile& file, std::size_t begin,
                                                         std::size_t end) {
  std::vector<ChatMessageStored> out;
  if (begin >= end) return out;
  const auto& rows = *file.rows;
  // the bytes of those rows: from the text, or read from the file at their place
  const std::size_t from = rows[begin].begin, to = rows[end - 1].end;
  std::string read;
  if (!file.text) {
    read.resize(to - from);
    std::size_t got = 0;
    while (got < read.size()) {
      const ssize_t n = ::pread(file.fd.get(), read.data() + got, read.size() - got,
                                static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
  }
  const std::string_view bytes =
      file.text ? std::string_view(*file.text).substr(from, to - from) : std::string_view(read);
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const auto& row = rows[i];
    auto value = core::json::parse(bytes.substr(row.begin - from, row.end - row.begin),
                                   {.reject_duplicate_keys = true});
    if (!value) return std::nullopt;
    auto message = message_from_json(*value);
    // a row that is not the one found there: the file is not the one scanned
    if (!message || message->id != row.id) return std::nullopt;
    out.push_back(std::move(*message));
  }
  return out;
}

// The answer from the file alone, or nothing when the whole load must give it.
std::optional<std::vector<ChatMessageStored>> range_from_file(std::string_view session_id,
                                                              const MessageRange& range) {
  if (!range.from_id && !range.last) return std::nullopt;  // the whole list: the whole load
  const auto file = scan_file(session_id);
  if (!file) return std::nullopt;
  const auto& rows = *file->rows;
  std::optional<std::size_t> from_at;
  if (range.from_id) {
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&](const RowSpan& r) { return r.id == *range.from_id; });
    if (at != rows.end()) from_at = static_cast<std::size_t>(at - rows.begin());
  }
  const std::size_t begin = range_begin(rows.size(), from_at, range.last);
  // An answer of the whole list is the whole load's; it then stays open for the next reads.
  if (begin == 0 && !rows.empty()) return std::nullopt;
  return parse_rows(*file, begin, rows.size());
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

PageSpan page_span(std::size_t total, std::optional<std::int64_t> start, std::uint64_t count) {
  const std::size_t rows = static_cast<std::size_t>(std::min(count, kMaxPageRows));
  std::size_t first = 0;
  if (!start) {
    first = total - std::min(rows, total);
  } else if (*start < 0) {
    const auto back = static_cast<std::uint64_t>(-(*start + 1)) + 1;  // no overflow at the minimum
    first = back >= total ? 0 : total - static_cast<std::size_t>(back);
  } else {
    first = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(*start), total));
  }
  return {first, std::min(rows, total - first)};
}

std::int64_t start_of_page_holding(std::size_t place, std::uint64_t count) {
  const auto rows = static_cast<std::size_t>(std::min(count, kMaxPageRows));
  return static_cast<std::int64_t>(rows == 0 ? place : place - place % rows);
}

MessagePage load_messages_page(std::string_view session_id, std::optional<std::int64_t> start,
                               std::uint64_t count, std::optional<std::string_view> holding) {
  // An open journal answers its total and the page's rows under one lock.
  if (auto open = journal_book::page(session_id, start, count, holding)) return std::move(*open);
  if (const auto file = scan_file(session_id)) {
    const auto& rows = *file->rows;
    const auto span = page_span(rows.size(), page_start(rows, start, count, holding), count);
    if (auto page = parse_rows(*file, span.start, span.start + span.count))
      return {rows.size(), span.start, std::move(*page)};
  }
  // Anything else is answered by the journal opened.
  (void)journal_book::size(session_id);
  return journal_book::page(session_id, start, count, holding).value_or(MessagePage{});
}

}  // namespace vorrel::store
