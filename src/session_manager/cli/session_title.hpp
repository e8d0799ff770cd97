#pragma once
// Session titles: placeholders, the fallback title made from the first message, and the title
// the agent CLI suggests.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "store/sessions_index.hpp"

namespace vorrel {
class App;
class AppLink;
namespace session_manager {
class SessionManager;
}
}  // namespace vorrel

namespace vorrel::session_title {

bool is_placeholder_title(std::string_view title);
using core::text::truncate_with_ellipsis;
// The first non-blank line, white space collapsed, at most 28 characters; "Chat" when blank.
std::string fallback_title(std::string_view text);

// The session's index row after the first title step: a placeholder title becomes the fallback
// title of the first message; any other title stays. "session not found" for an unknown id.
std::expected<store::SessionMeta, std::string> auto_title_session(std::string_view session_id,
                                                                  std::string_view first_message);

// Whether a line of the CLI's reply is passed over (blank, an error or usage line, JSON).
bool is_noise_line(std::string_view line);
// The title in the CLI's reply: its first line that is not noise, quotes and one label removed,
// at most 120 characters before it is cut to 32; nothing when no usable title is left.
std::optional<std::string> parse_title_reply(std::string_view output);

// The interface languages, in the tray's order (German 0, English 1, ... Traditional Chinese 14).
inline constexpr std::size_t kEnglish = 1;
// The interface language of a `locale` setting; the application's services carry one (English
// without it).
using UiLanguageResolver = std::function<std::size_t(std::string_view locale)>;
// The instruction for the CLI in that language, ending with the first 400 characters of the
// message.
std::string title_instruction(std::size_t language, std::string_view first_message);
// The CLI's arguments after its path.
std::vector<std::string> title_cli_args(std::string instruction);

// The CLI run is bounded: a CLI still running after this is killed and reaped.
inline constexpr std::chrono::seconds kTitleCliLimit{45};

// One run of the CLI for a title, killed and reaped once `limit` passes; nothing when no CLI is
// found, it cannot start, or its reply holds no usable title.
// The instruction is in the interface language `language` gives for the stored locale.
std::optional<std::string> run_title_cli(std::string_view first_message,
                                         std::chrono::milliseconds limit,
                                         const UiLanguageResolver& language = {});

// Sends one value through `send`: a suggested title for the conversation, or nothing.
using TitleSender = std::function<void(std::optional<std::string>)>;
void generate_title_via_cli(std::string first_message, TitleSender send,
                            const UiLanguageResolver& language = {});

using TitleGenerator = std::function<void(std::string first_message, TitleSender send)>;

// The job may outlive the application: it holds the application's link and the manager only
// weakly, and reaches neither once the application has ended.
struct TitleRefineJob {
  std::string session_id;
  std::string first_message;
  std::weak_ptr<session_manager::SessionManager> sessions;
  std::shared_ptr<AppLink> app;
  TitleGenerator generator;  // empty: the agent CLI's title generator
  std::chrono::milliseconds wait = std::chrono::seconds(45);
};

// Starts the refinement of a provisional title as the background thread
// "session-title-refine": a suggestion within the wait replaces a title the user has not
// changed meanwhile, and is announced ("session://title"). A suggestion that comes after the
// application ended changes nothing.
void spawn_title_refine_thread(TitleRefineJob job);

}  // namespace vorrel::session_title
