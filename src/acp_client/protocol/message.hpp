#pragma once
// The JSON-RPC 2.0 messages spoken with the agent, one per line: ids, the shapes this client
// writes, and the decoding of an incoming line into a reply, a call or a notification. Pure:
// JSON in, values out.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::acp_client::protocol {

using Json = nlohmann::json;
// The id of a request the agent sent, kept as it came (a number or a string); null when absent.
using RpcId = Json;

// Deeper JSON is refused: deep values crash recursive consumers further on.
inline constexpr std::size_t kMaxNesting = 256;
// JSON-RPC's code for a request that is not a valid one.
inline constexpr std::int64_t kInvalidRequest = -32600;

// The id of a response to one of our requests: a non-negative integer, or a decimal string
// (optional leading "+"); anything else is no id.
std::optional<std::uint64_t> parse_rpc_id(const Json* id);
// The id of a request the agent sent: an integer or a string, kept as it came; null otherwise.
RpcId request_id_of(const Json& message);
// The id as it appears in log lines.
std::string id_text(const RpcId& id);

// Compact JSON with sorted keys, followed by LF.
std::string serialize_line(const Json& value);
Json make_result_response(const RpcId& id, Json result);
Json make_error_response(const RpcId& id, std::int64_t code, std::string message);
std::string format_rpc_error(const Json& error);

// Whether the arrays and objects of a JSON text nest deeper than `limit` (strings are skipped).
bool nests_deeper_than(std::string_view text, std::size_t limit);

enum class Kind { Reply, Call, Notify, Ignored };

// A streamed reply's piece, read from a `session/update` notification of the plain form
// (`{"jsonrpc","method","params":{"sessionId","update":{"sessionUpdate","messageId","content":
// {"type","text"}}}}`, each member once, in any order, beside members the chunk does not use)
// without building the line's tree.
struct StreamChunk {
  std::optional<std::string> session_id;
  std::string text;
  std::optional<std::string> message_id;
  // `agent_thought_chunk` (with a non-empty text); else `agent_message_chunk`.
  bool thought = false;
};

// The same piece, its texts shown where the reader holds them: valid until the thread's next
// read of a line.
struct StreamChunkView {
  std::optional<std::string_view> session_id;
  std::string_view text;
  std::optional<std::string_view> message_id;
  bool thought = false;

  // Its texts copied, the text's room at least `text_room` bytes (for pieces appended to it).
  StreamChunk owned(std::size_t text_room = 0) const;
};

// How many bytes past a line's end the chunk reader reads when it is let to read the line where it
// lies (their values do not matter); a line with less room after it is copied first.
inline constexpr std::size_t kReadPastLine = 64;
// The piece a line of the plain form holds, read without its tree; nothing for any other line,
// and for a line whose other members the tree's reading heeds.
// `room_after`: how many bytes past the line's end may be read (not that they belong to it).
std::optional<StreamChunkView> read_stream_chunk(std::string_view line, std::size_t room_after = 0);
// The first of the two readers `read_stream_chunk` tries, which reads the line byte by byte and
// takes every line of the plain form an agent writes (any order, white space, escapes, members
// beside the chunk's); nothing for a line it leaves to the second. For its tests and the bench.
std::optional<StreamChunkView> scan_stream_chunk(std::string_view line);

struct Inbound {
  Kind kind = Kind::Ignored;
  Json message;
  std::uint64_t reply_id = 0;  // Reply
  std::string method;          // Call, Notify
  RpcId id;                    // Call
  // Set when the line broke a limit: only the kind, ids and method above may be used.
  std::optional<std::string> refusal;
  // Set (and `message` left null) for a chunk of the plain form: a Notify of "session/update".
  std::optional<StreamChunk> chunk;

  // The Notify of such a chunk.
  static Inbound of(StreamChunk chunk);
};

// Decodes one trimmed line in one parse, the nesting limit counted on the way; the parser's error
// text when it is not JSON.
std::expected<Inbound, std::string> decode_line(std::string_view line);
// The same for a line that `read_stream_chunk` already found not to be a piece.
std::expected<Inbound, std::string> decode_tree_line(std::string_view line);

// The error response that stands in for a refused reply, so that its waiter learns why.
Json refused_reply(std::uint64_t id, const std::string& reason);

// What a line over the size limit stood for, told from its first bytes (`head`), so that nobody
// waits for it: a reply refused with the reason (its request fails), a call refused with it (the
// agent is answered), an update of a tool call turned into that call's failure. Nothing for any
// other line, or a head that does not tell.
std::optional<Inbound> over_long_line(std::string_view head, std::size_t bytes, std::size_t limit);

}  // namespace vorrel::acp_client::protocol

namespace vorrel::acp_client {
using protocol::format_rpc_error;
using protocol::id_text;
using protocol::make_error_response;
using protocol::make_result_response;
using protocol::parse_rpc_id;
using protocol::request_id_of;
using protocol::serialize_line;
}  // namespace vorrel::acp_client
