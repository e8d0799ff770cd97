#pragma once
// The start of a turn (namespace `turn`): the request a send hands over (`TurnRequest`), what it
// opens on the record and passes on to the prompt (`PreparedTurn`, `prepare_turn`), and the ids the
// turn's messages take (`new_id`).
//
// Everything here runs while the caller holds the lock of the slot or map that holds the record
// (live slot or background sessions). Nothing here writes a file: journal changes go to the open
// journal's model (store/journal_book.hpp), index changes are deferred field patches, and what
// must touch a file (the turn lease) is collected in `AfterLock` (registry/scratch.hpp) for the
// caller to run once the lock is released.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/turn/chat_refs.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager::turn {

struct TurnRequest {
  std::optional<std::string> expected_session_id;
  std::string text;
  std::vector<session_attach::ChatReference> chat_refs;
  std::string display_text;
  std::optional<std::vector<store::MessageAttachmentStored>> attachments;
  // The journal's last message when it is this message, kept unanswered after a send that could
  // not reach an agent: the turn takes it over instead of adding a copy.
  std::optional<std::string> kept_message_id;
  // The id a new message takes (a queued prompt's item id); a fresh one when absent.
  std::optional<std::string> message_id;
};

struct PreparedTurn {
  std::string backend;
  std::string session_id;
  std::string prompt_text;
  std::string turn_id;
  std::string stream_message_id;
  std::optional<std::string> agent_session_id;
  AgentHandle agent;
  store::ChatMessageStored user_message;
};

// Opens the turn on the record (see the file comment for what waits in `after`).
std::expected<PreparedTurn, std::string> prepare_turn(const TurnRequest& request,
                                                      SessionRecord& record, TurnScratch& scratch,
                                                      AfterLock& after);

std::string new_id();

}  // namespace vorrel::session_manager::turn
