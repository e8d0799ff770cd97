#pragma once
// The part of a journal a reader asks for, costing what it returns: the rows from the first
// message of an id on, and at most the last n of them.
//
// An open journal (journal_book.hpp) is sliced in memory, copying only the rows answered. A
// journal not open and without a tail is answered from its file without parsing the rows it does
// not return: one pass of the file's JSON without building values finds each row's bytes and id
// and checks each row's values by kind as the row reader does, and only the rows answered are
// parsed. Anything else (a tail to replay, an id the journal lacks, the whole list asked for, a
// file the whole load would reject) goes through the whole load, so the answer is always the
// slice of `load_messages`.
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

}  // namespace vorrel::store
