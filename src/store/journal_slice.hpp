#pragma once
// The part of a journal a reader asks for, costing what it returns: the rows from the first
// message of an id on, and at most the last n of them; or a page of rows by their places, with
// the number of rows the journal holds.
//
// An open journal (journal_book.hpp) is sliced in memory, copying only the rows answered. A
// journal not open and without a tail is answered from its file without parsing the rows it does
// not return: one pass of the file's JSON without building values finds each row's bytes and id
// and checks each row's values by kind as the row reader does, and only the rows answered are
// parsed. Anything else (a tail to replay, an id the journal lacks, the whole list asked for, a
// file the whole load would reject) goes through the whole load, so the answer is always the
// slice of `load_messages`.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/journal.hpp"

namespace vorrel::store {

struct MessageRange {
  std::optional<std::string> from_id;  // the first message of this id on; all when absent
  std::optional<std::uint64_t> last;   // at most this many from the end
};

// Where the answer starts in a list of `count` rows whose first row of the asked id is at
// `from_at` (absent: the list lacks the id, or none was asked for).
std::size_t range_begin(std::size_t count, std::optional<std::size_t> from_at,
                        std::optional<std::uint64_t> last);

// The rows of `range`, as slicing `load_messages(session_id)` would give them.
std::vector<ChatMessageStored> load_messages_range(std::string_view session_id,
                                                   const MessageRange& range);

// The most rows one page holds, and the rows a page holds when none are asked for.
inline constexpr std::uint64_t kMaxPageRows = 500;
inline constexpr std::uint64_t kPageRows = 200;

// A page of a journal: `rows` are the rows from place `start` on, of the `total` it holds.
struct MessagePage {
  std::size_t total = 0;
  std::size_t start = 0;
  std::vector<ChatMessageStored> rows;
  bool operator==(const MessagePage&) const = default;
};

// Where a page starts and how many rows it holds in a list of `total` rows: from `start` (counted
// from the end when negative, the last page when absent), at most `count` rows (at most
// kMaxPageRows), cut at the list's end; a start past the end is the end.
struct PageSpan {
  std::size_t start = 0, count = 0;
};
PageSpan page_span(std::size_t total, std::optional<std::int64_t> start, std::uint64_t count);

// The start of the page of `count` rows (at most kMaxPageRows) that holds the row at `place`,
// the pages counted from the list's start: a link to a row opens on the page a scroll reads.
std::int64_t start_of_page_holding(std::size_t place, std::uint64_t count);

// `start`, or the start of the page that holds the first row of id `holding` when `rows` (each
// with its `id`) has one: a reader that knows a row only by its id gets its page in one read.
template <class Rows>
std::optional<std::int64_t> page_start(const Rows& rows, std::optional<std::int64_t> start,
                                       std::uint64_t count,
                                       std::optional<std::string_view> holding) {
  if (!holding) return start;
  const auto at =
      std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == *holding; });
  if (at == rows.end()) return start;
  return start_of_page_holding(static_cast<std::size_t>(at - rows.begin()), count);
}

// The page of `load_messages(session_id)` that `page_span` names (or the one that holds the row
// of id `holding`, see `page_start`), reading only its rows where the journal allows it (an open
// journal is copied in memory; a closed one without a tail is scanned as `load_messages_range`
// scans it, and only the page's rows are parsed).
MessagePage load_messages_page(std::string_view session_id, std::optional<std::int64_t> start,
                               std::uint64_t count,
                               std::optional<std::string_view> holding = std::nullopt);

}  // namespace vorrel::store
