#pragma once
// The executable doubles as a command-line client of the running instance's session API:
// `--sessions` lists sessions, `--session-send <id> --prompt <text>` sends one prompt.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorrel::session_api {

struct ListRequest {
  bool include_archived = false;
};
struct SendRequest {
  std::string session_id;
  std::string prompt;
  std::optional<std::string> idempotency_key;
};
struct Refusal {
  std::string message;
};
using SessionApiCliRequest = std::variant<ListRequest, SendRequest, Refusal>;

inline constexpr const char* kNotASessionApiCommand = "not a session-api command";

// The value after the first argument equal to `name`; nothing when it is the last argument or
// the next argument is longer than one character and starts with "--".
std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        std::string_view name);

// Parses the process arguments (program path first). Reads the prompt file or standard input
// when asked to, so it is called once per process.
SessionApiCliRequest parse_cli_args(const std::vector<std::string>& args);

bool is_client_request(const SessionApiCliRequest& request);

// Carries out the request against the running instance and returns the exit status.
int run_cli_client(const SessionApiCliRequest& request);

// True when the variable, trimmed and lower-cased, is "1", "on", "yes" or "true".
bool env_flag(const char* name);

}  // namespace vorrel::session_api
