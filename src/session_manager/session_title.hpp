#pragma once
// Session titles: placeholders, the fallback title made from the first message, and the title
// the agent CLI suggests.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel {
class App;
namespace session_manager {
class SessionManager;
}
}  // namespace vorrel

namespace vorrel::session_title {

bool is_placeholder_title(std::string_view title);
// The text itself when it has at most `n` characters, else its first n-1 characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);
// The first non-blank line, white space collapsed, at most 28 characters; "Chat" when blank.
std::string fallback_title(std::string_view text);

// Sends one value through `send`: a suggested title for the conversation, or nothing.
using TitleSender = std::function<void(std::optional<std::string>)>;
void generate_title_via_cli(std::string first_message, TitleSender send);

using TitleGenerator = std::function<void(std::string first_message, TitleSender send)>;

struct TitleRefineJob {
  std::string session_id;
  std::string first_message;
  std::shared_ptr<session_manager::SessionManager> sessions;
  App* app = nullptr;
  TitleGenerator generator;  // empty: the agent CLI's title generator
  std::chrono::milliseconds wait = std::chrono::seconds(45);
};

// Starts the refinement of a provisional title as the background thread
// "session-title-refine": a suggestion within the wait replaces a title the user has not
// changed meanwhile, and is announced ("session://title").
void spawn_title_refine_thread(TitleRefineJob job);

}  // namespace vorrel::session_title
