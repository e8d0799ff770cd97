// A session of the agent CLI on an SSH host opened as an App session: one shared ssh run prints
// its transcript, whose user and assistant messages go into the App session imported from it
// before (or a new one), attached to the host folder's SSH project and linked to the remote id
// so that the chat continues on the host.
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "core/text.hpp"
#include "pty_host/ssh_options.hpp"
#include "session_api/cli_sessions/texts.hpp"
#include "session_manager/cli/session_title.hpp"
#include "session_manager/turn/chat_refs.hpp"
#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::ssh_remote::fs_sessions {

using nlohmann::json;

namespace {

constexpr std::string_view kStart = "VORREL_APP_HIST";
constexpr std::string_view kEnd = "VORREL_APP_HIST_END";

// Behind the "SID=" line. The id is only ever compared with folder names, never globbed.
constexpr std::string_view kHistoryScript = R"SH(
if command -v python3 >/dev/null 2>&1; then
SID="$SID" python3 -c '
import os, sys
def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
root = os.path.join(os.path.expanduser("~"), ".vorrel", "sessions")
real_root = os.path.realpath(root)
def inside(p):
    return os.path.realpath(p).startswith(real_root + os.sep)
sid = os.environ.get("SID", "")
out("VORREL_APP_HIST")
folder = None
if sid and os.path.isdir(root):
    for enc in os.listdir(root):
        d = os.path.join(root, enc, sid)
        if os.path.isdir(d) and inside(d):
            folder = os.path.realpath(d)
            break
if folder is None:
    out("KIND\tmissing")
    out("VORREL_APP_HIST_END")
    sys.exit(0)
kind, path = "empty", None
for k, name in (("chat_history", "chat_history.jsonl"), ("updates", "updates.jsonl")):
    p = os.path.join(folder, name)
    if os.path.isfile(p) and inside(p) and os.path.getsize(p) > 0:
        kind, path = k, os.path.realpath(p)
        break
out("KIND\t" + kind)
if path:
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    with os.fdopen(fd, encoding="utf-8", errors="replace") as f:
        text = f.read(2097152)
    sys.stdout.write(text if text.endswith("\n") else text + "\n")
    sys.stdout.flush()
out("VORREL_APP_HIST_END")
' && exit 0
fi
SESS="$HOME/.vorrel/sessions"
echo VORREL_APP_HIST
D=""
if [ -n "$SID" ] && [ -d "$SESS" ]; then
  R0=$(cd -P "$SESS" 2>/dev/null && pwd -P)
  for P in "$SESS"/*; do
    if [ -d "$P/$SID" ]; then
      R=$(cd -P "$P/$SID" 2>/dev/null && pwd -P)
      case "$R" in "$R0"/*) D="$R"; break;; esac
    fi
  done
fi
if [ -z "$D" ]; then printf 'KIND\tmissing\nVORREL_APP_HIST_END\n'; exit 0; fi
K=empty
F=""
if [ -f "$D/chat_history.jsonl" ] && [ ! -L "$D/chat_history.jsonl" ] && [ -s "$D/chat_history.jsonl" ]; then
  K=chat_history; F="$D/chat_history.jsonl"
elif [ -f "$D/updates.jsonl" ] && [ ! -L "$D/updates.jsonl" ] && [ -s "$D/updates.jsonl" ]; then
  K=updates; F="$D/updates.jsonl"
fi
printf 'KIND\t%s\n' "$K"
if [ -n "$F" ]; then head -c 2097152 "$F"; echo; fi
echo VORREL_APP_HIST_END
exit 0
)SH";

using vorrel::core::text::blank;

std::vector<RemoteChatMessage> read_messages(const RemoteHistory& history) {
  if (history.kind == "empty" || blank(history.data)) return {};
  auto from_history = [&]() -> std::vector<RemoteChatMessage> {
    auto parsed = cli_sessions::parse_chat_history_messages(history.data);
    return parsed ? std::move(*parsed) : std::vector<RemoteChatMessage>{};
  };
  if (history.kind == "updates") {
    auto messages = messages_from_updates(history.data);
    return messages.empty() ? from_history() : messages;
  }
  auto messages = from_history();
  return messages.empty() ? messages_from_updates(history.data) : messages;
}

std::string import_title(const std::optional<std::string>& hint,
                         const std::vector<RemoteChatMessage>& messages) {
  if (hint) {
    const auto trimmed = core::text::trim_unicode(*hint);
    if (!trimmed.empty() && !session_attach::is_uuid_shaped(trimmed)) return std::string(trimmed);
  }
  for (const auto& m : messages) {
    if (m.role != "user") continue;
    auto title = session_title::fallback_title(m.content);
    return title.empty() ? std::string("Remote chat") : title;
  }
  return "Remote chat";
}

// A repeated open brings the whole remote history again: each message the journal already
// holds (same role and text) answers for one fetched message, so only the turns made on the
// host since then are added.
std::vector<RemoteChatMessage> not_yet_held(const std::vector<store::ChatMessageStored>& journal,
                                            const std::vector<RemoteChatMessage>& fetched) {
  std::map<std::pair<std::string, std::string>, int> held;
  for (const auto& m : journal) ++held[{m.role, std::string(core::text::trim_unicode(m.content))}];
  std::vector<RemoteChatMessage> out;
  for (const auto& m : fetched) {
    auto it = held.find({m.role, std::string(core::text::trim_unicode(m.content))});
    if (it != held.end() && it->second > 0) {
      --it->second;
      continue;
    }
    out.push_back(m);
  }
  return out;
}

std::optional<store::SessionMeta> indexed_session(std::string_view id) {
  for (auto& row : store::load_sessions_index())
    if (row.id == id) return row;
  return std::nullopt;
}

std::expected<void, std::string> set_project(std::string_view session_id,
                                             const std::string& project_id) {
  return store::update_sessions_index(
      [&](std::vector<store::SessionMeta>& rows) -> std::expected<void, std::string> {
        for (auto& row : rows)
          if (row.id == session_id) row.project_id = project_id;
        return {};
      });
}

// Step 9 of the open: the App session that holds the import, made or found through the map.
std::expected<store::SessionMeta, std::string> import_into_app_session(
    const std::string& key, const std::vector<RemoteChatMessage>& messages,
    const std::string& title, const std::optional<std::string>& project_id) {
  auto lock = lock_imported_map();
  auto map = load_imported_map();
  const auto now = std::chrono::system_clock::now();
  if (auto known = map.find(key); known != map.end() && indexed_session(known->second)) {
    const auto& id = known->second;
    const auto fresh = not_yet_held(store::load_messages(id), messages);
    if (!fresh.empty())
      if (auto stored = cli_sessions::store_imported_messages(id, fresh, now); !stored)
        return std::unexpected(stored.error());
    (void)store::rename_session(id, title);
    auto meta = indexed_session(id);
    if (!meta) return std::unexpected(std::string("imported session missing after write"));
    if (project_id && meta->project_id != project_id) {
      if (auto set = set_project(id, *project_id); !set) return std::unexpected(set.error());
      meta->project_id = project_id;
    }
    return *meta;
  }
  auto created = store::create_session(
      project_id ? std::optional<std::string_view>(*project_id) : std::nullopt, title, false);
  if (!created) return std::unexpected(created.error());
  if (auto stored = cli_sessions::store_imported_messages(created->id, messages, now); !stored)
    return std::unexpected(stored.error());
  map[key] = created->id;
  if (auto saved = save_imported_map(map); !saved) return std::unexpected(saved.error());
  return *created;
}

}  // namespace

std::unique_lock<std::mutex> lock_imported_map() {
  static std::mutex m;
  return std::unique_lock(m);
}

std::string history_command(std::string_view session_id) {
  return "SID=" + pty_host::sh_quote(session_id) + "\n" + std::string(kHistoryScript);
}

std::vector<RemoteChatMessage> messages_from_updates(std::string_view text) {
  std::vector<RemoteChatMessage> out;
  std::optional<RemoteChatMessage> building;
  for (auto raw : core::text::split_lines(text)) {
    const auto line = core::text::trim_unicode(raw);
    if (line.empty()) continue;
    const auto value = json::parse(line, nullptr, false);
    if (value.is_discarded()) continue;
    const json* update = nullptr;
    const auto pointer = json::json_pointer("/params/update");
    if (!value.is_object()) continue;
    if (value.contains(pointer))
      update = &value.at(pointer);
    else if (value.contains("update"))
      update = &value.at("update");
    if (!update || !update->is_object()) continue;
    const auto kind = update->find("sessionUpdate");
    if (kind == update->end() || !kind->is_string()) continue;
    const auto role = *kind == "user_message_chunk"    ? "user"
                      : *kind == "agent_message_chunk" ? "assistant"
                                                       : "";
    if (!*role) continue;
    const auto content = update->find("content");
    if (content == update->end()) continue;
    auto piece = cli_sessions::content_text(*content);
    if (piece.empty()) continue;
    if (building && building->role == role) {
      building->content += piece;
      continue;
    }
    if (building) out.push_back(std::move(*building));
    building = RemoteChatMessage{role, std::move(piece)};
  }
  if (building) out.push_back(std::move(*building));
  return out;
}

std::optional<RemoteHistory> read_history_output(std::string_view out) {
  const auto at = out.find(kStart);
  if (at == std::string_view::npos) return std::nullopt;
  RemoteHistory history{"empty", ""};
  std::string_view rest = out.substr(at + kStart.size());
  bool begun = false;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto judged = core::text::trim_unicode(line);
    if (judged == kEnd) break;
    if (!begun) {
      if (judged.starts_with("KIND")) {
        history.kind = std::string(core::text::trim_unicode(judged.substr(4)));
        begun = true;
        continue;
      }
      if (judged.empty() || judged == kStart) continue;
      begun = true;
    }
    history.data.append(line).push_back('\n');
  }
  if (blank(history.data) && !blank(out.substr(0, at))) history.data = out.substr(0, at);
  return history;
}

core::records::SshOpenedSession open_session(const OpenSessionRequest& request,
                                             const SshProjectUpsert& upsert,
                                             std::uint64_t limit_secs) {
  const auto failed = [&](std::string error) {
    return core::records::SshOpenedSession{
        .alias = request.alias, .remote_session_id = request.session_id, .error = std::move(error)};
  };
  if (!pty_host::is_concrete_alias(request.alias)) return failed("invalid alias");
  const auto id = cli_sessions::validate_agent_session_id(request.session_id);
  if (!id) return failed("invalid session id");

  const auto ran = acp_run::run_ssh(request.alias, history_command(*id), limit_secs, true);
  if (!ran) return failed(acp_run::ssh_error_text(ran.error()));
  if (!ran->success) return failed(acp_run::classify_ssh_error(ran->err).message);
  const auto history = read_history_output(ran->out);
  if (!history) return failed("could not read remote session");
  if (history->kind == "missing") return failed("remote session not found");
  const auto messages = read_messages(*history);
  if (messages.empty()) return failed("this session has no chat content");

  const auto title = import_title(request.title_hint, messages);
  std::optional<std::string> project_id;
  if (request.cwd && !blank(*request.cwd) && upsert)
    if (auto row = upsert(request.alias, std::string(core::text::trim_unicode(*request.cwd)), true))
      project_id = row->id;

  auto meta = import_into_app_session(request.alias + ":" + *id, messages, title, project_id);
  if (!meta) return failed(meta.error());
  if (meta->agent_session_id != *id) {
    auto linked = cli_sessions::link_agent_session(meta->id, *id, std::chrono::system_clock::now());
    if (!linked) return failed(linked.error());
    if (*linked) *meta = **linked;
  }
  return core::records::SshOpenedSession{
      .ok = true,
      .alias = request.alias,
      .remote_session_id = request.session_id,
      .app_session_id = meta->id,
      .title = meta->title,
      .message_count = static_cast<std::int32_t>(store::load_messages(meta->id).size()),
      .project_id = meta->project_id};
}

}  // namespace vorrel::ssh_remote::fs_sessions
