#pragma once
// Chat texts that are bot commands: "/word@bot argument".
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::remote_im::slash {

struct SlashCommand {
  enum class Kind {
    Help,
    New,
    Whoami,
    Status,
    Compact,
    Context,
    Stop,
    Account,
    Project,
    Resume,
    Unknown
  };
  Kind kind = Kind::Unknown;
  // The note of Compact, the query of Account/Project/Resume; none when no argument followed.
  std::optional<std::string> arg;
  // The lower-cased word of Unknown.
  std::string raw;

  bool operator==(const SlashCommand&) const = default;
};

// None when the trimmed text does not begin with "/".
std::optional<SlashCommand> parse_slash_command(std::string_view text);

// The command as the log shows it: `Help`, `Project { query: Some("a b") }`, `Unknown { raw: "x"
// }`.
std::string debug_text(const SlashCommand& command);

}  // namespace vorrel::remote_im::slash
