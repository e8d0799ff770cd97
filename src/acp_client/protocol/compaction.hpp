#pragma once
// What the agents write of a context compaction, in each of their spellings: the tokens before and
// after, a preview of the summary, a note, and what set it off. Read by the update reader (an
// update that carries the counts reports a compaction), the compaction report and the usage reader
// (whose figures such an update does not hold).
#include <cstdint>
#include <string>
#include <tuple>

#include "acp_client/protocol/loose.hpp"
#include "core/record.hpp"
#include "core/record_read.hpp"

namespace vorrel::acp_client::protocol {

struct CompactionWire {
  Loose<std::uint64_t> tokens_before, tokens_after;
  Loose<std::string> summary, note, trigger;
  static constexpr auto fields() {
    namespace records = core::records;
    using W = CompactionWire;
    return std::tuple{
        records::also(records::omitted_field("tokens_before", &W::tokens_before), "tokensBefore"),
        records::also(records::omitted_field("tokens_after", &W::tokens_after), "tokensAfter"),
        records::also(records::omitted_field("summary_preview", &W::summary),
                      "summaryPreview summary"),
        records::also(records::omitted_field("note", &W::note), "message reason"),
        records::also(records::omitted_field("trigger", &W::trigger), "trigger_type triggerType")};
  }
  // The update carries the counts (either, of any value).
  bool counts() const { return tokens_before.has_value() || tokens_after.has_value(); }
};

}  // namespace vorrel::acp_client::protocol
