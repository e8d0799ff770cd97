/*
 * Finds a query in the memory files by plain substring, ignoring ASCII case. The store's listing
 * supplies the files; their names and paths are compared first, then the start of those that may
 * hold text, and a content match gets a masked snippet. Hits are sorted before they are cut to the
 * limit, so the cut drops the lowest ranked. A configured embedding model changes just the
 * reported search kind, not how the search works.
 */
#include "agent_options/memory_search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "agent_options/memory_embed.hpp"
#include "agent_options/memory_store.hpp"
#include "core/text.hpp"

namespace vorrel::agent_memory {

using commands::Json;

namespace {

// These three sizes count characters, not bytes, so text outside ASCII gets as much context as
// plain English.
constexpr std::size_t kBeforeChars = 48;
constexpr std::size_t kAfterChars = 64;
constexpr std::size_t kSnippetChars = 160;
constexpr std::string_view kMore = "\xE2\x80\xA6";

// In UTF-8 the bytes after a character's first one have 10 as their top two bits.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Walks back and counts first bytes only, so the result never starts in the middle of a character
// of valid UTF-8; a shorter text comes back whole.
std::string last_chars(std::string_view s, std::size_t n) {
  std::size_t i = s.size();
  std::size_t seen = 0;
  while (i > 0 && seen < n) {
    --i;
    if (!is_continuation(s[i])) ++seen;
  }
  return std::string(s.substr(i));
}

// Such files can still be found by name or path; they are just not opened.
bool skips_content(const MemoryEntry& e) {
  if (e.kind == "index") return true;
  const auto lowered = core::text::ascii_lower(e.name);
  return is_index_name(lowered) || is_binary_name(lowered);
}

// The decoded text when the file is a non-empty regular text file; one read of at most 256 KiB.
std::optional<std::string> content_of(const std::string& path) {
  struct stat st {};
  // The regular-file test also keeps folders and devices from being opened.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
    return std::nullopt;
  // Asking for no more than the file's size avoids a 256 KiB buffer for a small file.
  auto bytes = read_file_start(
      path, std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kSearchReadBytes));
  if (!bytes) return std::nullopt;
  // A null byte marks the file as binary, whatever its name.
  if (bytes->find('\0') != std::string::npos) return std::nullopt;
  return core::text::lossy_utf8(*bytes);
}

// An exception while reading the settings counts as not configured, so it cannot stop a search.
bool embedding_configured() {
  try {
    return agent_memory_embed::get_view().embedding_configured;
  } catch (...) {
    return false;
  }
}

// A hit as the page reads it: the entry, its snippet, and whether the text (not only the name)
// matched.
core::records::MemorySearchHit hit_of(const MemoryEntry& e, std::string snippet,
                                      bool content_match) {
  return {.path = e.path,
          .name = e.name,
          .relative_path = e.relative_path,
          .kind = e.kind,
          .workspace_slug = e.workspace_slug,
          .size = e.size,
          .mtime_ms = e.mtime_ms,
          .snippet = std::move(snippet),
          .content_match = content_match,
          .matched = e.matched};
}

}  // namespace

std::string make_snippet(std::string_view text, std::size_t at, std::size_t query_bytes) {
  // Both ends are held within the text and then widened to whole characters, so the cuts below do
  // not split one.
  auto start = std::min(at, text.size());
  while (start > 0 && is_continuation(text[start])) --start;
  auto end = std::min(at + query_bytes, text.size());
  while (end < text.size() && is_continuation(text[end])) ++end;
  const auto before = text.substr(0, start);
  const auto after = text.substr(end);
  std::string out;
  if (core::text::char_count(before) > kBeforeChars) out += kMore;
  out += last_chars(before, kBeforeChars);
  out.append(text.substr(start, end - start));
  // The text after the match gets what is left of the total: with an ellipsis, 48 characters
  // before and a match of 60, n is 109 and room is 51, less than the usual 64.
  const auto n = core::text::char_count(out);
  const auto after_chars = core::text::char_count(after);
  const auto room = n > kSnippetChars ? 0 : kSnippetChars - n;
  const auto k = std::min({after_chars, kAfterChars, room});
  out += core::text::truncate_chars(after, k);
  if (after_chars > k) out += kMore;
  // Line breaks become single spaces before masking, so the snippet is masked as one line.
  out = join_words(out);
  return redact_memory_text(core::text::truncate_with_ellipsis(out, kSnippetChars));
}

core::records::MemorySearchResult search_memory(std::string_view query,
                                                const std::optional<std::string>& cwd,
                                                std::optional<std::uint64_t> limit_arg,
                                                std::string_view mode) {
  const auto kind = embedding_configured() ? "hybrid_unavailable" : "keyword";
  std::uint64_t limit = limit_arg.value_or(kMaxSearchHits);
  // A limit of 0 becomes 1 and one of 500 becomes 50.
  limit = std::clamp<std::uint64_t>(limit, 1, kMaxSearchHits);
  const std::string trimmed(core::text::trim_unicode(query));
  // Previews are skipped because the search reads the files itself and has no use for them.
  const auto listing = list_entries(cwd, mode, Previews::skipped);

  std::vector<core::records::MemorySearchHit> hits;
  // A blank query gives no hits, yet the answer still carries the store's location and the limit.
  if (!trimmed.empty()) {
    const auto q = core::text::ascii_lower(trimmed);
    for (const auto& e : listing.entries) {
      const bool name_match = core::text::ascii_lower(e.name).find(q) != std::string::npos ||
                              core::text::ascii_lower(e.relative_path).find(q) != std::string::npos;
      std::optional<std::string> snippet;
      if (!skips_content(e)) {
        if (auto text = content_of(e.path)) {
          // The offset found in the lowered copy is used on the original text, which relies on
          // ascii_lower keeping the number of bytes.
          const auto at = core::text::ascii_lower(*text).find(q);
          if (at != std::string::npos) snippet = make_snippet(*text, at, q.size());
        }
      }
      // A file gives at most one hit, and a content match takes precedence over a name match.
      if (snippet)
        hits.push_back(hit_of(e, std::move(*snippet), true));
      else if (name_match)
        hits.push_back(hit_of(e, {}, false));
    }
    using Hit = core::records::MemorySearchHit;
    // Content matches come first, then the order is by path without regard to ASCII case; the
    // stable sort keeps the listing's order for ties.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.content_match != b.content_match) return a.content_match;
      return core::text::ascii_lower(a.relative_path) < core::text::ascii_lower(b.relative_path);
    });
  }
  // Noted before the cut: 60 hits with a limit of 50 report truncated and keep 50.
  const bool truncated = hits.size() > limit;
  if (truncated) hits.resize(limit);

  return core::records::MemorySearchResult{.hits = std::move(hits),
                                           .memory_root = listing.memory_root,
                                           .memory_root_exists = listing.memory_root_exists,
                                           .vorrel_home = listing.vorrel_home,
                                           .cwd = listing.cwd,
                                           .query = trimmed,
                                           .limit = limit,
                                           .truncated = truncated,
                                           .search_kind = kind};
}

}  // namespace vorrel::agent_memory
