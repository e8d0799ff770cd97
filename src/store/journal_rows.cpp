#include "store/journal_rows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/json.hpp"
#include "core/text.hpp"

namespace vorrel::store {

namespace {

constexpr std::uint64_t kReadWindow = 256 * 1024;
constexpr std::size_t kNone = std::string_view::npos;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The end of the string whose opening quote is at `at`.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return kNone;
}

// Where the value starting at `at` ends: a string at its closing quote, an object or a list at
// the bracket that closes it, anything else before the next separator. Only the bounds are found
// here; the parser checks the value between them.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return kNone;
  if (text[at] == '"') return string_end(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != ']') ++at;
    return at;
  }
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = string_end(text, at);
      if (at == kNone) return kNone;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return at + 1;
    }
    ++at;
  }
  return kNone;
}

}  // namespace

std::optional<std::vector<SpannedMessage>> split_message_list(std::string_view text) {
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  std::vector<SpannedMessage> rows;
  std::size_t at = skip_space(text, 0);
  if (at == text.size()) return rows;
  if (text[at] != '[') return std::nullopt;
  at = skip_space(text, at + 1);
  if (at < text.size() && text[at] == ']') {
    if (skip_space(text, at + 1) != text.size()) return std::nullopt;
    return rows;
  }
  for (;;) {
    const std::size_t end = value_end(text, at);
    if (end == kNone) return std::nullopt;
    auto value = core::json::parse(text.substr(at, end - at), {.reject_duplicate_keys = true});
    if (!value) return std::nullopt;
    auto message = message_from_json(*value);
    if (!message) return std::nullopt;
    rows.push_back({{at, end - at}, std::move(*message)});
    at = skip_space(text, end);
    if (at == text.size()) return std::nullopt;
    if (text[at] == ',') {
      at = skip_space(text, at + 1);
      continue;
    }
    if (text[at] != ']' || skip_space(text, at + 1) != text.size()) return std::nullopt;
    return rows;
  }
}

SpanReader::SpanReader(const std::filesystem::path& path, const FileIdentity& expected)
    : path_(path), expected_(expected) {}

std::optional<std::string> SpanReader::read(ByteSpan span) {
  if (!tried_) {
    tried_ = true;
    core::fs::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && expected_.exists && st.st_dev == expected_.dev &&
        st.st_ino == expected_.ino) {
      fd_ = std::move(fd);
      size_ = static_cast<std::uint64_t>(st.st_size);
    }
  }
  if (!fd_ || span.at + span.size > size_) return std::nullopt;
  // Rows are mostly read in file order, one after the other: a read brings the bytes after the
  // span along, up to a window, for the next ones.
  if (span.at < window_at_ || span.at + span.size > window_at_ + window_.size()) {
    const std::uint64_t want =
        std::min<std::uint64_t>(size_ - span.at, std::max<std::uint64_t>(span.size, kReadWindow));
    window_.resize(want);
    window_at_ = span.at;
    std::size_t done = 0;
    while (done < window_.size()) {
      const ssize_t n = ::pread(fd_.get(), window_.data() + done, window_.size() - done,
                                static_cast<off_t>(span.at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    window_.resize(done);
    if (done < span.size) return std::nullopt;
  }
  return window_.substr(span.at - window_at_, span.size);
}

}  // namespace vorrel::store
