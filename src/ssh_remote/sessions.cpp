// The agent CLI's sessions on an SSH host: one page listed (newest first), chosen ones deleted
// together with the App sessions that came from them.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/time.hpp"
#include "pty_host/ssh_options.hpp"
#include "session_api/cli_sessions/import.hpp"
#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/session_records.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::ssh_remote::fs_sessions {

using nlohmann::json;

namespace {

constexpr std::string_view kSessionsScript = R"SH(
if command -v python3 >/dev/null 2>&1; then
OFFSET="$OFFSET" LIMIT="$LIMIT" python3 -c '
import os, json
root = os.path.join(os.path.expanduser("~"), ".vorrel", "sessions")
real_root = os.path.realpath(root)
def inside(p):
    return os.path.realpath(p).startswith(real_root + os.sep)
def open_inside(p, **kw):
    if not inside(p):
        raise OSError("outside the sessions folder")
    return os.fdopen(os.open(os.path.realpath(p), os.O_RDONLY | os.O_NOFOLLOW), **kw)
off = int(os.environ.get("OFFSET", "0")); lim = int(os.environ.get("LIMIT", "20"))
rows = []
try:
    folders = os.listdir(root)
except OSError:
    folders = []
for enc in folders:
    d = os.path.join(root, enc)
    if not os.path.isdir(d):
        continue
    try:
        names = os.listdir(d)
    except OSError:
        continue
    for sid in names:
        if sid.startswith("."):
            continue
        s = os.path.join(d, sid)
        if not os.path.isdir(s) or not inside(s):
            continue
        title = ""
        try:
            with open_inside(os.path.join(s, "summary.json")) as f:
                sm = json.load(f)
            if str(sm.get("session_kind") or "").strip().lower().startswith("subagent"):
                continue
            for k in ("generated_title", "session_summary", "title"):
                v = sm.get(k)
                if isinstance(v, str) and v.strip():
                    title = v.strip()
                    break
        except Exception:
            pass
        try:
            p = os.path.join(s, "updates.jsonl")
            upd = inside(p) and os.path.getsize(p) > 0
        except OSError:
            upd = False
        if not upd and not title:
            continue
        try:
            t = int(os.stat(s).st_mtime)
        except OSError:
            continue
        rows.append((t, sid, enc, s, title))
rows.sort(key=lambda r: (r[0], r[1], r[2]), reverse=True)
print("VORREL_APP_SESS")
print("TOTAL\t%d" % len(rows))
def from_history(s):
    try:
        with open_inside(os.path.join(s, "chat_history.jsonl"), encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    o = json.loads(line)
                except Exception:
                    continue
                if not isinstance(o, dict) or (o.get("type") or o.get("role")) != "user":
                    continue
                c = o.get("content")
                if isinstance(c, list):
                    c = " ".join(x if isinstance(x, str) else str(x.get("text", "")) if isinstance(x, dict) else "" for x in c)
                if not isinstance(c, str) or not c.strip():
                    continue
                c = c.strip()
                if "<user_query>" in c:
                    inner = c.split("<user_query>", 1)[1].split("</user_query>", 1)[0].strip()
                    first = inner.split("\n", 1)[0].strip()
                    if first:
                        return first
                    continue
                if "<system-reminder>" in c or "<user_info>" in c:
                    continue
                return c.split("\n", 1)[0].strip()
    except Exception:
        pass
    return ""
for t, sid, enc, s, title in rows[off:off + lim]:
    if not title:
        title = from_history(s)
    title = title.replace("\t", " ").replace("\n", " ").replace("\r", " ")[:160]
    print("%s\t%s\t%d\t%s" % (sid, enc, t, title))
' && exit 0
fi
SESS="$HOME/.vorrel/sessions"
echo VORREL_APP_SESS
if [ ! -d "$SESS" ]; then printf 'TOTAL\t0\n'; exit 0; fi
tmp=$(mktemp 2>/dev/null || echo "/tmp/vorrel-app-sess.$$")
: >"$tmp"
R0=$(cd -P "$SESS" 2>/dev/null && pwd -P)
for s in "$SESS"/*/*; do
  [ -d "$s" ] || continue
  R=$(cd -P "$s" 2>/dev/null && pwd -P)
  case "$R" in "$R0"/*) ;; *) continue;; esac
  sm="$s/summary.json"
  if [ -L "$sm" ]; then sm="$s/.summary-is-a-link"; fi
  if [ -f "$sm" ] && grep -q '"session_kind"[[:space:]]*:[[:space:]]*"subagent' "$sm"; then continue; fi
  gt=""
  [ -f "$sm" ] && gt=$(sed -n 's/.*"generated_title"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$sm" | head -n 1)
  if { [ -L "$s/updates.jsonl" ] || [ ! -s "$s/updates.jsonl" ]; } && [ -z "$gt" ]; then continue; fi
  t=$(stat -c %Y "$s" 2>/dev/null || date -r "$s" +%s 2>/dev/null || echo 0)
  enc=$(basename "$(dirname "$s")")
  printf '%s\t%s\t%s\t%s\n' "$t" "$(basename "$s")" "$enc" "$gt" >>"$tmp"
done
printf 'TOTAL\t%s\n' "$(wc -l <"$tmp" | tr -d ' ')"
sort -rn "$tmp" | sed -n "$((OFFSET + 1)),$((OFFSET + LIMIT))p" | while IFS="$(printf '\t')" read -r t id enc gt; do
  printf '%s\t%s\t%s\t%s\n' "$id" "$enc" "$t" "$gt"
done
rm -f "$tmp"
exit 0
)SH";

constexpr std::string_view kDeleteScript = R"PY(import os, sys, shutil
print("VORREL_APP_DEL")
sys.stdout.flush()
root = os.path.join(os.path.expanduser("~"), ".vorrel", "sessions")
ids = [l.strip() for l in sys.stdin.read().split("\n") if l.strip()]
folders = os.listdir(root) if os.path.isdir(root) else []
for i in ids:
    if not i or "/" in i or "\\" in i or i in (".", "..") or ".." in i:
        print("%s\tbad" % i)
        continue
    word = "missing"
    for enc in folders:
        d = os.path.join(root, enc, i)
        if os.path.isdir(d):
            try:
                shutil.rmtree(d)
                word = "ok"
            except OSError:
                word = "error"
            break
    print("%s\t%s" % (i, word))
    sys.stdout.flush()
)PY";

std::optional<std::string> updated_at(std::string_view field) {
  std::int64_t v = 0;
  try {
    std::size_t used = 0;
    v = std::stoll(std::string(field), &used);
    if (used != field.size()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  if (v < 1) return std::nullopt;
  if (v > 1'000'000'000'000) v /= 1000;
  if (v > 253402300799) return std::nullopt;  // past year 9999
  return core::time::rfc3339(core::time::TimePoint(std::chrono::seconds(v)),
                             core::time::UtcSuffix::Offset);
}

std::vector<std::string_view> cut_fields(std::string_view line, std::size_t most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < most) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    out.push_back(core::text::trim_unicode(line.substr(0, tab)));
    line = line.substr(tab + 1);
  }
  out.push_back(core::text::trim_unicode(line));
  return out;
}

std::string failed_run(const acp_run::SshOutcome& ran) {
  return ran ? acp_run::classify_ssh_error(ran->err).message : acp_run::ssh_error_text(ran.error());
}

std::filesystem::path imported_map_path() {
  return store::app_data_root() / "ssh-imported-sessions.json";
}

}  // namespace

ImportedSessionMap load_imported_map() {
  std::ifstream in(imported_map_path());
  if (!in) return {};
  const auto doc = json::parse(in, nullptr, false);
  ImportedSessionMap map;
  if (doc.is_object())
    for (const auto& [k, v] : doc.items())
      if (v.is_string()) map[k] = v.get<std::string>();
  return map;
}

std::expected<void, std::string> save_imported_map(const ImportedSessionMap& map) {
  return store::atomic_write(imported_map_path(), json(map).dump(2), 0600);
}

core::records::SshSessionPage parse_session_rows(std::string_view alias, std::string_view out) {
  core::records::SshSessionPage answer{.ok = true, .alias = std::string(alias)};
  bool seen = false, total_seen = false;
  std::uint64_t total = 0;
  for (auto raw : core::text::split_lines(out)) {
    const auto line = core::text::trim_unicode(raw);
    if (!seen) {
      seen = line == "VORREL_APP_SESS";
      continue;
    }
    if (line.empty()) continue;
    if (line.starts_with("TOTAL")) {
      const auto f = cut_fields(line, 3);
      auto word = f.size() > 1 ? f[1] : std::string_view();
      if (f.size() == 1) {
        const auto sp = line.find_first_of(" \t");
        word = sp == std::string_view::npos ? "" : core::text::trim_unicode(line.substr(sp));
      }
      word = word.substr(0, word.find_first_of(" \t"));
      std::uint64_t n = 0;
      bool digits = !word.empty();
      for (char c : word) {
        if (c < '0' || c > '9' || n > 0xffffffffULL) digits = false;
        if (digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      total = digits && n <= 0xffffffffULL ? n : 0;
      total_seen = true;
      continue;
    }
    const auto f = cut_fields(line, 4);
    if (f[0].empty()) continue;
    core::records::SshSessionRow row{
        .id = std::string(f[0]),
        .cwd = core::text::lossy_utf8(core::text::percent_decode(f.size() > 1 ? f[1] : "")),
        .title = f.size() > 3 ? std::string(f[3]) : std::string()};
    if (auto at = updated_at(f.size() > 2 ? f[2] : ""); at) row.updated_at = *at;
    answer.sessions.push_back(std::move(row));
  }
  answer.total = total_seen ? total : answer.sessions.size();
  return answer;
}

core::records::SshSessionPage list_sessions(std::string_view raw_alias,
                                            std::optional<std::uint32_t> offset_in,
                                            std::optional<std::uint32_t> limit_in,
                                            std::uint64_t limit_secs) {
  const auto alias = core::text::trim_unicode(raw_alias);
  core::records::SshSessionPage fail{.alias = std::string(alias)};
  if (!pty_host::is_concrete_alias(alias)) {
    fail.error = "invalid alias";
    return fail;
  }
  const std::uint32_t offset = std::min<std::uint32_t>(offset_in.value_or(0), 50000);
  const std::uint32_t limit = !limit_in        ? 20
                              : *limit_in == 0 ? 1
                                               : std::min<std::uint32_t>(*limit_in, 50);
  const auto ran =
      acp_run::run_ssh(alias, fmt::format("OFFSET={} LIMIT={}\n{}", offset, limit, kSessionsScript),
                       limit_secs, true);
  if (!ran || !ran->success) {
    fail.error = failed_run(ran);
    return fail;
  }
  return parse_session_rows(alias, ran->out);
}

core::records::SshDeletedSessions delete_sessions(std::string_view raw_alias,
                                                  const std::vector<std::string>& given,
                                                  std::uint64_t limit_secs) {
  const auto alias = core::text::trim_unicode(raw_alias);
  core::records::SshDeletedSessions answer{.alias = std::string(alias)};
  if (!pty_host::is_concrete_alias(alias)) {
    answer.error = "invalid alias";
    return answer;
  }
  std::vector<std::string> ids;
  for (const auto& raw : given) {
    if (ids.size() >= 50) break;
    auto id = cli_sessions::validate_agent_session_id(raw);
    if (!id || std::find(ids.begin(), ids.end(), *id) != ids.end()) continue;
    ids.push_back(std::move(*id));
  }
  if (ids.empty()) {
    answer.ok = true;
    return answer;
  }
  std::string input;
  for (const auto& id : ids) input += (input.empty() ? "" : "\n") + id;
  const auto ran = acp_run::run_ssh_with_stdin(
      alias, "python3 -c " + pty_host::sh_quote(kDeleteScript), limit_secs, true, input);
  if (!ran || !ran->success) {
    answer.error = failed_run(ran);
    return answer;
  }
  answer.ok = true;
  bool seen = false;
  std::vector<std::string> failed;
  for (auto line : core::text::split_lines(ran->out)) {
    if (!seen) {
      seen = core::text::trim_unicode(line) == "VORREL_APP_DEL";
      continue;
    }
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string id(core::text::trim_unicode(line.substr(0, tab)));
    const auto word = core::text::trim_unicode(line.substr(tab + 1));
    // A session the host could not delete stays, here too, and the answer says so.
    if (word == "error" && std::find(ids.begin(), ids.end(), id) != ids.end()) failed.push_back(id);
    if (id.empty() || (word != "ok" && word != "missing")) continue;
    // Only what was asked for is let go of here: the host's answer names an id, and this side
    // deletes every session linked to it.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    std::set<std::string> doomed;
    auto lock = lock_imported_map();
    auto map = load_imported_map();
    if (auto it = map.find(std::string(alias) + ":" + id); it != map.end()) {
      doomed.insert(it->second);
      map.erase(it);
    }
    (void)save_imported_map(map);
    lock.unlock();
    for (const auto& meta : store::load_sessions_index())
      if (meta.agent_session_id == id) doomed.insert(meta.id);
    for (const auto& app_id : doomed) (void)store::delete_session(app_id);
    (word == "ok" ? answer.deleted : answer.missing).push_back(id);
  }
  if (!failed.empty()) {
    answer.ok = false;
    std::string names;
    for (const auto& id : failed) names += (names.empty() ? "" : ", ") + id;
    answer.error = "could not delete on the host: " + names;
  }
  return answer;
}

}  // namespace vorrel::ssh_remote::fs_sessions
