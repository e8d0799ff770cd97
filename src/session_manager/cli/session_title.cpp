#include "session_manager/cli/session_title.hpp"
#include "core/results/session.hpp"

#include <array>
#include <vector>

#include <algorithm>
#include <mutex>

#include "core/app.hpp"
#include "core/once_signal.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/services.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_title {

namespace {

constexpr std::array<std::string_view, 41> kPlaceholders = {
    "new chat", "untitled", "新会话", "新对话", "新對話", "未命名", "新建会话", "New conversation",
    "Новый чат", "Новая беседа", "Без названия",
    // The new-chat and untitled labels of the interface languages.
    "New Chat", "Untitled", "Neuer Chat", "Ohne Titel", "Nuevo chat", "Sin título", "Bagong chat",
    "Walang pamagat", "Nouvelle conversation", "Sans titre", "Obrolan baru", "Tanpa judul",
    "Nuova chat", "Senza titolo", "新しいチャット", "無題", "새 대화", "제목 없음", "Nova conversa",
    "Sem título", "Новый чат", "Без названия", "புதிய உரையாடல்", "தலைப்பில்லாதது", "Новий чат",
    "Без назви", "新对话", "未命名", "新對話", "未命名"};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool is_placeholder_title(std::string_view title) {
  auto t = core::text::trim(title);
  if (t.empty()) return true;
  for (auto p : kPlaceholders)
    if (core::text::iequals_ascii(t, p)) return true;
  return false;
}

std::string fallback_title(std::string_view text) {
  std::string_view chosen;
  bool found = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = core::text::trim(text.substr(start, end - start));
    if (!line.empty()) {
      chosen = line;
      found = true;
      break;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  if (!found) return "Chat";
  std::string joined;
  std::size_t i = 0;
  while (i < chosen.size()) {
    while (i < chosen.size() && is_space(chosen[i])) ++i;
    std::size_t j = i;
    while (j < chosen.size() && !is_space(chosen[j])) ++j;
    if (j > i) {
      if (!joined.empty()) joined += ' ';
      joined.append(chosen.substr(i, j - i));
    }
    i = j;
  }
  return truncate_with_ellipsis(joined, 28);
}

std::expected<store::SessionMeta, std::string> auto_title_session(std::string_view session_id,
                                                                  std::string_view first_message) {
  auto rows = store::load_sessions_index();
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const store::SessionMeta& m) { return m.id == session_id; });
  if (it == rows.end()) return std::unexpected(std::string("session not found"));
  if (!is_placeholder_title(it->title)) return *it;
  return store::rename_session(session_id, fallback_title(first_message));
}

namespace {

// A one-shot channel: the first value sent (or none, when it is closed without one) wins.
struct TitleChannel {
  std::mutex mutex;
  bool sent = false;
  std::optional<std::string> value;
  core::OnceSignal done;

  void send(std::optional<std::string> v) {
    {
      std::lock_guard lock(mutex);
      if (sent) return;
      sent = true;
      value = std::move(v);
    }
    done.fire();
  }
  // What was sent, once it was within `timeout`.
  std::optional<std::optional<std::string>> wait_for(std::chrono::milliseconds timeout) {
    if (!done.wait_for(timeout)) return std::nullopt;
    std::lock_guard lock(mutex);
    return value;
  }
};

void refine(TitleRefineJob job) {
  auto channel = std::make_shared<TitleChannel>();
  TitleGenerator generator = job.generator;
  if (!generator) {
    // The instruction is asked for in the interface language of the manager's services.
    const auto sessions = job.sessions.lock();
    auto language = sessions ? sessions->services()->ui_language : UiLanguageResolver{};
    generator = [language = std::move(language)](std::string first_message, TitleSender send) {
      generate_title_via_cli(std::move(first_message), std::move(send), language);
    };
  }
  // The sender closes the channel when the generator ends without sending (or never runs).
  struct Sender {
    std::shared_ptr<TitleChannel> channel;
    ~Sender() { channel->send(std::nullopt); }
  };
  auto sender = std::shared_ptr<Sender>(new Sender{channel});
  core::start_detached_thread(
      "session-title-cli", [generator, message = job.first_message, sender]() {
        generator(message,
                  [sender](std::optional<std::string> v) { sender->channel->send(std::move(v)); });
      });
  sender.reset();

  const auto sent = channel->wait_for(job.wait);
  if (!sent) return;
  const std::optional<std::string>& suggestion = *sent;
  if (!suggestion || suggestion->empty()) return;

  if (job.app && !job.app->alive()) return;  // the application ended while the CLI ran
  auto rows = store::load_sessions_index();
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const store::SessionMeta& m) { return m.id == job.session_id; });
  if (it == rows.end()) return;
  if (!is_placeholder_title(it->title) && it->title != fallback_title(job.first_message))
    return;  // named meanwhile
  auto renamed = store::rename_session(job.session_id, *suggestion);
  if (!renamed || !job.app) return;
  job.app->with([&](App& app) {
    if (auto sessions = job.sessions.lock())
      sessions->set_live_title_and_emit(app, renamed->id, renamed->title);
    app.emitter().emit(
        core::events::kSessionTitle,
        core::records::SessionTitle{.session_id = renamed->id, .title = renamed->title});
  });
}

}  // namespace

void spawn_title_refine_thread(TitleRefineJob job) {
  core::start_detached_thread("session-title-refine",
                              [job = std::move(job)]() mutable { refine(std::move(job)); });
}

}  // namespace vorrel::session_title
