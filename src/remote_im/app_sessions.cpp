#include "remote_im/app_sessions.hpp"

#include <mutex>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/emitter.hpp"
#include "core/logging.hpp"
#include "core/results/session.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "remote_im/engine.hpp"
#include "session_manager/cli/session_title.hpp"
#include "session_manager/registry/manager.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::remote_im::app_sessions {
namespace {

using logging::field;

std::mutex hooks_mutex;
std::shared_ptr<const AppHooks> registered;

std::optional<std::string> agent_id_of(const ScopeBinding& binding) {
  if (!binding.agent_session_id) return std::nullopt;
  const auto trimmed = core::text::trim_unicode(*binding.agent_session_id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An event of the catalogue with its record, handed on through the engine's hook.
template <class P>
void emit(const core::events::Kind<P>& kind, const std::type_identity_t<P>& payload) {
  const auto hooks = app_hooks();
  if (!hooks || !hooks->emit) return;
  try {
    hooks->emit(core::event_payload(kind, payload));
  } catch (const std::exception&) {
    // An event that cannot be sent changes nothing here.
  }
}

bool title_replaceable(std::string_view title) {
  const auto trimmed = core::text::trim_unicode(title);
  return session_title::is_placeholder_title(trimmed) ||
         (trimmed.size() >= 9 && trimmed.starts_with("Remote IM"));
}

store::ChatMessageStored message(std::string role, std::string content, bool is_error,
                                 std::optional<std::string> marker = std::nullopt) {
  store::ChatMessageStored m;
  m.id = new_session_id();
  m.role = std::move(role);
  m.content = std::move(content);
  m.created_at = core::clock().now();
  m.is_error = is_error;
  m.marker = std::move(marker);
  return m;
}

}  // namespace

void register_app_hooks(std::shared_ptr<const AppHooks> hooks) {
  std::lock_guard lock(hooks_mutex);
  registered = std::move(hooks);
}

std::shared_ptr<const AppHooks> app_hooks() {
  std::lock_guard lock(hooks_mutex);
  return registered;
}

AppHooks hooks_for(App& app) {
  AppHooks hooks;
  // The bridge's threads call these: they hold the application's link, cut when it ends.
  hooks.emit = [link = app.link()](core::RawEvent event) {
    link->with([&](App& a) { a.emitter().emit(std::move(event)); });
  };
  // Started on the application's loop and not waited for: the engine may run on that loop.
  hooks.recycle_all_agents = [link = app.link()](std::string_view reason) {
    link->with([&](App& a) {
      auto manager = a.states().get<session_manager::SessionManager>();
      if (!manager) return;
      a.runtime().spawn("remote_im recycle agents",
                        [&a, manager, why = std::string(reason)]() -> boost::asio::awaitable<void> {
                          co_await manager->recycle_all_agents(a, why);
                        });
    });
  };
  return hooks;
}

std::optional<std::string> find_app_session(const std::string& local_session_id,
                                            const std::optional<std::string>& agent_session_id) {
  const auto rows = store::load_sessions_index();
  for (const auto& row : rows)
    if (row.id == local_session_id) return row.id;
  if (agent_session_id)
    for (const auto& row : rows)
      if (row.agent_session_id && *row.agent_session_id == *agent_session_id) return row.id;
  return std::nullopt;
}

std::string session_title(std::string_view prompt, std::string_view channel) {
  auto first = prompt.substr(0, prompt.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  auto title = core::text::truncate_chars(core::text::trim_unicode(first), 48);
  if (title.empty()) return "Remote IM · " + std::string(channel);
  return title;
}

void emit_index_changed(const std::string& session_id) {
  emit(core::events::kSessionIndexChanged, {.source = "remote_im", .session_id = session_id});
}

ScopeBinding mirror_turn(const ScopeBinding& binding, const std::string& prompt,
                         const std::string& reply, bool is_error, const std::string& channel) {
  const auto agent = agent_id_of(binding);
  ScopeBinding out = binding;
  std::string session;
  if (auto found = find_app_session(binding.local_session_id, agent)) {
    session = *found;
    const auto title = session_title(prompt, channel);
    if (store::ensure_data_dirs()) {
      (void)store::update_sessions_index(
          [&](std::vector<store::SessionMeta>& rows) -> std::expected<void, std::string> {
            for (auto& row : rows) {
              if (row.id != session) continue;
              if (agent) row.agent_session_id = agent;
              if (!row.project_id) row.project_id = binding.project_id;
              if (title_replaceable(row.title)) row.title = title;
              row.updated_at = core::clock().now();
            }
            return {};
          });
    }
  } else {
    std::optional<std::string_view> project;
    if (binding.project_id) project = *binding.project_id;
    auto created = store::create_session(project, session_title(prompt, channel), false);
    if (!created) {
      logging::warn(kLogTarget, "remote_im: create App session failed",
                    {field("error", created.error())});
      return out;
    }
    if (agent) {
      created->agent_session_id = agent;
      (void)store::upsert_session_meta(*created);
    }
    session = created->id;
    logging::info(kLogTarget, "remote_im: created App session for IM turn",
                  {field("app_session", session), field("agent", agent.value_or("none"))});
  }
  out.local_session_id = session;
  auto user = message("user", "[Remote IM · " + channel + "]\n" + prompt, false);
  auto answer = message("assistant", reply, is_error);
  if (auto r = store::upsert_message(session, user); !r)
    logging::warn(kLogTarget, "remote_im: append user message failed",
                  {field("error", r.error()), field("session", session)});
  if (auto r = store::upsert_message(session, answer); !r)
    logging::warn(kLogTarget, "remote_im: append assistant message failed",
                  {field("error", r.error()), field("session", session)});
  out.pending_mode = PendingMode::Continue;
  emit_index_changed(session);
  return out;
}

std::string compact_marker_text(const ContextCompactSnapshot& c) {
  std::string text = "context_compact|";
  text += c.trigger == "manual" ? "manual" : "auto";
  if (c.tokens_before && c.tokens_after) {
    text += "|tokens:" + std::to_string(*c.tokens_before) + "->" + std::to_string(*c.tokens_after);
  } else if (c.tokens_before) {
    text += "|tokens_before:" + std::to_string(*c.tokens_before);
  } else if (c.tokens_after) {
    text += "|tokens_after:" + std::to_string(*c.tokens_after);
  }
  if (c.note) {
    const auto note = core::text::trim_unicode(*c.note);
    if (!note.empty()) text += "|note:" + std::string(note);
  }
  if (c.summary_preview) {
    const auto preview = core::text::trim_unicode(*c.summary_preview);
    if (!preview.empty()) text += "\n" + std::string(preview);
  }
  return text;
}

std::optional<std::string> append_compact_marker(const ScopeBinding& binding,
                                                 const ContextCompactSnapshot& compact) {
  const auto session = find_app_session(binding.local_session_id, agent_id_of(binding));
  if (!session) return std::nullopt;
  const auto text = compact_marker_text(compact);
  auto marker = message("tool", text, false, "context_compact");
  if (auto r = store::upsert_message(*session, marker); !r) {
    logging::warn(kLogTarget, "remote_im: append compact marker failed",
                  {field("error", r.error()), field("session", *session)});
    return std::nullopt;
  }
  emit(core::events::kSessionContextCompact, {.session_id = *session,
                                              .message_id = marker.id,
                                              .trigger = compact.trigger,
                                              .tokens_before = compact.tokens_before,
                                              .tokens_after = compact.tokens_after,
                                              .summary_preview = compact.summary_preview,
                                              .note = compact.note,
                                              .content = text});
  emit_index_changed(*session);
  return marker.id;
}

AppSessionRecorder recorder() {
  AppSessionRecorder r;
  r.mirror_turn = [](const ScopeBinding& b, const std::string& prompt, const std::string& reply,
                     bool is_error, const std::string& channel) {
    return mirror_turn(b, prompt, reply, is_error, channel);
  };
  r.append_compact_marker = [](const ScopeBinding& b, const ContextCompactSnapshot& c) {
    (void)append_compact_marker(b, c);
  };
  return r;
}

}  // namespace vorrel::remote_im::app_sessions
