// The title the agent CLI suggests: one headless run with a short instruction, and the reply
// cleaned up into a title.
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "agent_cli/cli_probe.hpp"
#include "agent_cli/search_path.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"
#include "session_manager/cli/session_title.hpp"
#include "settings/file.hpp"

namespace vorrel::session_title {
namespace {

constexpr std::string_view kTitleLogTarget = "vorrel_app_lib::session_title";
constexpr std::size_t kMessageChars = 400;
constexpr std::size_t kLongestReply = 120;
constexpr std::size_t kTitleChars = 32;

// The English names of the interface languages, in the resolver's order.
constexpr std::array<std::string_view, 15> kLanguageNames = {"German",
                                                             "English",
                                                             "Spanish",
                                                             "Filipino",
                                                             "French",
                                                             "Indonesian",
                                                             "Italian",
                                                             "Japanese",
                                                             "Korean",
                                                             "Brazilian Portuguese",
                                                             "Russian",
                                                             "Tamil",
                                                             "Ukrainian",
                                                             "Simplified Chinese",
                                                             "Traditional Chinese"};
constexpr std::size_t kRussian = 10, kSimplifiedChinese = 13, kTraditionalChinese = 14;

std::size_t ui_language(const UiLanguageResolver& resolver, std::string_view locale) {
  const std::size_t language = resolver ? resolver(locale) : kEnglish;
  return language < kLanguageNames.size() ? language : kEnglish;
}

bool strip_quote_pair(std::string& text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPairs = {{
      {"\"", "\""},
      {"'", "'"},
      {"\u201C", "\u201D"},
      {"\u300C", "\u300D"},
  }};
  if (core::text::char_count(text) < 2) return false;
  for (const auto& [open, close] : kPairs) {
    if (text.size() >= open.size() + close.size() && text.starts_with(open) &&
        text.ends_with(close)) {
      text = std::string(core::text::trim(
          std::string_view(text).substr(open.size(), text.size() - open.size() - close.size())));
      return true;
    }
  }
  return false;
}

std::string exit_status_text(const core::process::Output& ran) {
  if (ran.timed_out) return "killed after the time limit";
  if (ran.exit_code) return std::to_string(*ran.exit_code);
  if (ran.signal) return "signal " + std::to_string(*ran.signal);
  return "unknown";
}

}  // namespace

bool is_noise_line(std::string_view line) {
  const auto t = core::text::trim(line);
  if (t.empty()) return true;
  const auto lower = core::text::ascii_lower(t);
  return lower.starts_with("error:") || lower.starts_with("max turns") ||
         lower.starts_with("usage:") || lower.find("max turns reached") != std::string::npos ||
         lower.front() == '{';
}

std::optional<std::string> parse_title_reply(std::string_view output) {
  std::string line;
  bool found = false;
  for (auto l : core::text::split_lines(core::text::trim(output))) {
    if (is_noise_line(l)) continue;
    line = std::string(core::text::trim(l));
    found = true;
    break;
  }
  if (!found) return std::nullopt;
  for (int i = 0; i < 3 && strip_quote_pair(line); ++i) {
  }
  for (std::string_view label :
       {"标题：", "标题:", "Title:", "Title：", "Заголовок:", "Заголовок："}) {
    if (line.starts_with(label)) {
      line = std::string(core::text::trim(std::string_view(line).substr(label.size())));
      break;
    }
  }
  if (line.empty() || core::text::char_count(line) > kLongestReply) return std::nullopt;
  if (is_placeholder_title(line) || is_noise_line(line)) return std::nullopt;
  return truncate_with_ellipsis(line, kTitleChars);
}

std::string title_instruction(std::size_t language, std::string_view first_message) {
  const std::string part = core::text::truncate_chars(first_message, kMessageChars);
  switch (language) {
    case kEnglish:
      return "Write a short session title for the user message below.\n"
             "Requirements: at most 8 English words (or match the message language if it is not "
             "English); output the title only; no quotes, prefixes, or explanation.\n\n"
             "User message:\n" +
             part;
    case kRussian:
      return "Придумай короткое название сессии для сообщения пользователя ниже.\n"
             "Требования: не более 8 слов; используй язык сообщения пользователя; выведи только "
             "название без кавычек, префиксов и пояснений.\n\n"
             "Сообщение пользователя:\n" +
             part;
    case kSimplifiedChinese:
      return "为下面这条用户消息起一个简短会话标题。要求：最多16个汉字或8个英文单词；只输出标题；"
             "不要引号、标点前缀、解释。\n\n用户消息：\n" +
             part;
    case kTraditionalChinese:
      return "為下面這則使用者訊息起一個簡短對話標題。要求：最多16個漢字或8個英文單詞；只輸出標題；"
             "不要引號、標點前綴、解釋。\n\n使用者訊息：\n" +
             part;
    default: {
      const auto name = kLanguageNames[language < kLanguageNames.size() ? language : kEnglish];
      return fmt::format(
          "Write a short session title in {0} for the user message below.\n"
          "Requirements: at most 8 words; write the title in {0}; output the title only; no "
          "quotes, prefixes, or explanation.\n\nUser message:\n{1}",
          name, part);
    }
  }
}

std::vector<std::string> title_cli_args(std::string instruction) {
  return {"-p",
          std::move(instruction),
          "--effort",
          "low",
          "--max-turns",
          "2",
          "--always-approve",
          "--no-subagents",
          "--disable-web-search",
          "--disallowed-tools",
          "run_terminal_cmd,run_terminal_command,web_search,web_fetch,search_replace,write,Agent,"
          "spawn_subagent,bash,bash_tool"};
}

std::optional<std::string> run_title_cli(std::string_view first_message,
                                         std::chrono::milliseconds limit,
                                         const UiLanguageResolver& language) {
  const auto settings = store::load_settings();
  const auto cli = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!cli.found || !cli.path) return std::nullopt;
  core::process::Command command;
  command.program = *cli.path;
  command.args =
      title_cli_args(title_instruction(ui_language(language, settings.locale), first_message));
  cli_probe::apply_augmented_path(command);
  proxy::apply_proxy_env(command);
  auto ran = core::process::run(command, {.deadline = limit});
  if (!ran) return std::nullopt;
  const auto out = core::text::lossy_utf8(ran->out);
  auto title = parse_title_reply(out);
  if (!ran->success() && !title)
    logging::debug(
        kTitleLogTarget,
        fmt::format("session title cli failed: status={} stderr={} stdout={}",
                    exit_status_text(*ran), core::text::trim(core::text::lossy_utf8(ran->err)),
                    core::text::trim(out)));
  return title;
}

void generate_title_via_cli(std::string first_message, TitleSender send,
                            const UiLanguageResolver& language) {
  std::optional<std::string> title;
  try {
    title = run_title_cli(first_message, kTitleCliLimit, language);
  } catch (...) {
    title.reset();
  }
  send(std::move(title));
}

}  // namespace vorrel::session_title
