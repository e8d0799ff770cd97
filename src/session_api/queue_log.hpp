#pragma once
// The send queue on disk: the queue file (`session-api-queue.json`: every item, head first) and
// the log beside it (`session-api-queue.tail.jsonl`) of the changes made since the file was last
// written whole, one a line after a header line naming the file they continue. A restart reads
// the file and replays the log over it; a queue file without a log (as every earlier version of
// the application wrote it) is the whole queue.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_api/send_queue.hpp"
#include "store/tail_file.hpp"

namespace vorrel::session_api {

std::filesystem::path queue_tail_path();

// This boot's id, read once; empty when it cannot be read (then nothing is held ahead).
const std::string& this_boot();

// One change of the queue, as the live queue makes it and the log records it.
//
// A Hold is a take made ahead, in the sync of an earlier take of its session: the item is sent
// later, after a Take line of its own that nobody waits to see synced. Its line is a take with the
// boot it was written in (`{"take": id, "hold": boot}`). Read back, a hold leaves its item queued
// and only its Take says it went out: after a kill of the host every written line is there; after
// a restart of the machine a prompt sent in the moment before it may lack its Take and is sent
// again. Nothing acknowledged is ever lost.
struct QueueChange {
  enum class Kind { Add, Take, Put, Hold };
  Kind kind = Kind::Add;
  PersistedQueueItem item;  // Take, Hold: only the item id is used
  std::size_t at = 0;       // Put: the place the item had
  std::string boot;         // Hold: the boot it was written in
};

// Applies the change: Add appends the item at the tail, Take removes the item with that id, Put
// inserts it at `at`, never behind a later item of its own session (each first drops an item of
// the same id), Hold changes nothing (the item is still to be sent). The place a taken item had;
// nothing for the other kinds or an unknown id.
std::optional<std::size_t> apply_queue_change(std::vector<PersistedQueueItem>& items,
                                              const QueueChange& change);

// The change as one line of the log, its line feed included.
std::string queue_change_line(const QueueChange& change);

// The queue file's text (pretty JSON, no final line feed) and its reading: nothing for a text
// that is not a queue (a damaged file).
std::string serialise_queue(const std::vector<PersistedQueueItem>& items);
std::optional<std::vector<PersistedQueueItem>> parse_queue(std::string_view text);

// What replaying a log found.
struct QueueLogReplay {
  std::size_t changes = 0;  // lines applied after the header
  bool continues = false;   // the log exists and continues `base`
  // Only whole, readable lines: a log cut short by a crash in the middle of an append is not,
  // nor is one whose header names another file; the next write then replaces the file whole
  // instead of appending after what it cannot read.
  bool whole = true;
  // A line that ends but cannot be read: the log holds what no crash leaves, so that it is set
  // aside when the queue file is replaced, not removed.
  bool damaged = false;
  // Holds whose item the log still has queued: a host that held them is gone (or is the one
  // reading), and no line of the log says they are anything but queued.
  std::size_t holds = 0;
  // The items with a key that lines of the log took, oldest first: each take is its key's record
  // (the item's queued answer) until the file is written whole (send_queue.hpp).
  std::vector<PersistedQueueItem> taken_with_keys;
};

// Replays the log's text over the items of the queue file `base`.
QueueLogReplay replay_queue_log(std::string_view text, const store::FileIdentity& base,
                                std::vector<PersistedQueueItem>& items);

// The queue file and its log as a restart reads them. Nothing when the queue file is damaged.
struct QueueOnDisk {
  store::FileIdentity file, log;
  std::optional<std::vector<PersistedQueueItem>> items;
  QueueLogReplay replay;
};
QueueOnDisk read_queue_files(const std::filesystem::path& file, const std::filesystem::path& log);

}  // namespace vorrel::session_api
