/*
 * Recognises chat commands in message text and renders parsed ones for the log.
 * parse_slash_command splits the text into a word and an argument, looks the word up in kWords and
 * keeps the argument for the kinds that takes_argument accepts. debug_text asks the same
 * takes_argument, so both agree on which kinds carry one. No state is kept between calls.
 */
#include "remote_im/slash.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"

namespace vorrel::remote_im::slash {
namespace {

using Kind = SlashCommand::Kind;

struct Word {
  std::string_view word;
  Kind kind;
};

// Entries are compared with the lower-cased word after the slash, so they must be lower case and
// carry no slash themselves.
constexpr std::array<Word, 24> kWords = {{
    {"?", Kind::Help},           {"h", Kind::Help},         {"help", Kind::Help},
    {"start", Kind::Help},       {"new", Kind::New},        {"reset", Kind::New},
    {"id", Kind::Whoami},        {"whoami", Kind::Whoami},  {"status", Kind::Status},
    {"compact", Kind::Compact},  {"ctx", Kind::Context},    {"context", Kind::Context},
    {"stop", Kind::Stop},        {"cancel", Kind::Stop},    {"quota", Kind::Account},
    {"usage", Kind::Account},    {"switch", Kind::Account}, {"account", Kind::Account},
    {"accounts", Kind::Account}, {"p", Kind::Project},      {"project", Kind::Project},
    {"r", Kind::Resume},         {"resume", Kind::Resume},  {"", Kind::Unknown},
}};

bool takes_argument(Kind kind) {
  return kind == Kind::Compact || kind == Kind::Account || kind == Kind::Project ||
         kind == Kind::Resume;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Indexed by the numeric value of Kind, so the order must follow the enum; a kind added to one and
// not the other shifts the logged names.
constexpr std::array<std::string_view, 11> kNames = {"Help",    "New",     "Whoami", "Status",
                                                     "Compact", "Context", "Stop",   "Account",
                                                     "Project", "Resume",  "Unknown"};

}  // namespace

std::optional<SlashCommand> parse_slash_command(std::string_view text) {
  const auto trimmed = core::text::trim_unicode(text);
  if (trimmed.empty() || trimmed.front() != '/') return std::nullopt;
  const auto body = trimmed.substr(1);
  std::string_view word = body;
  std::string_view argument;
  // Stops at the first Unicode space. "/P@bot my app" gives the word "P@bot" and the argument "my
  // app"; lower-casing and the cut at "@" then leave "p", which is Project.
  for (std::size_t i = 0; i < body.size();) {
    std::size_t len = 1;
    const char32_t cp = core::text::decode_utf8_at(body, i, len);
    // A length of zero would leave i in place and the loop would not end.
    if (len == 0) len = 1;
    if (core::text::is_unicode_space(cp)) {
      word = body.substr(0, i);
      argument = core::text::trim_unicode(body.substr(i + len));
      break;
    }
    i += len;
  }
  std::string lowered = core::text::ascii_lower(word);
  if (const auto at = lowered.find('@'); at != std::string::npos) lowered.resize(at);

  SlashCommand command;
  command.kind = Kind::Unknown;
  for (const auto& entry : kWords) {
    if (!entry.word.empty() && entry.word == lowered) {
      command.kind = entry.kind;
      break;
    }
  }
  if (command.kind == Kind::Unknown) {
    // Neither the bot suffix nor the argument is kept: "/Foo@bot x" leaves "foo", and a bare "/"
    // leaves an empty word.
    command.raw = std::move(lowered);
  } else if (takes_argument(command.kind) && !argument.empty()) {
    command.arg = std::string(argument);
  }
  return command;
}

std::string debug_text(const SlashCommand& command) {
  const auto name = kNames[static_cast<std::size_t>(command.kind)];
  if (command.kind == Kind::Unknown)
    return fmt::format("{} {{ raw: {} }}", name, quote_text(command.raw));
  if (!takes_argument(command.kind)) return std::string(name);
  const std::string_view field = command.kind == Kind::Compact ? "note" : "query";
  const std::string value = command.arg ? "Some(" + quote_text(*command.arg) + ")" : "None";
  return fmt::format("{} {{ {}: {} }}", name, field, value);
}

}  // namespace vorrel::remote_im::slash
