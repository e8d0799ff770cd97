#include "ssh_remote/fs_sessions.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "pty_host/ssh_options.hpp"
#include "ssh_remote/acp_run.hpp"

namespace vorrel::ssh_remote::fs_sessions {

using nlohmann::json;

namespace {

constexpr std::string_view kListScript = R"SH(
if [ -z "$DIR" ]; then DIR="$HOME"; fi
case "$DIR" in "~"*) DIR="$HOME${DIR#?}" ;; esac
if [ ! -d "$DIR" ]; then printf 'VORREL_APP_LS_ERR\nnot_a_dir\n'; exit 0; fi
cd "$DIR" 2>/dev/null || { printf 'VORREL_APP_LS_ERR\ncd_fail\n'; exit 0; }
echo VORREL_APP_LS
pwd
ls -1p 2>/dev/null | head -n 400
exit 0
)SH";

// A cut at the size limit may split the last character; the complete ones before it are kept.
constexpr std::string_view kReadScript = R"SH(import os, sys, json
p = os.environ.get("VORREL_APP_FILE", "")
r = os.environ.get("VORREL_APP_REL", "")
n = os.path.basename(p) or "file"
def out(o):
    sys.stdout.buffer.write(("VORREL_APP_READ\n" + json.dumps(o, ensure_ascii=False) + "\n").encode("utf-8"))
    sys.stdout.flush()
if not p or not os.path.isfile(p):
    out({"ok": False, "error": "not a file", "name": n, "relativePath": r, "absolutePath": p, "size": 0, "kind": "text", "mime": "text/plain", "truncated": False, "mtimeMs": 0, "text": None})
    sys.exit(0)
st = os.stat(p)
with open(p, "rb") as f:
    b = f.read(2097153)
t = len(b) > 2097152
b = b[:2097152]
x = None
for k in range(0, 4 if t else 1):
    try:
        x = b[:len(b) - k].decode("utf-8")
        break
    except UnicodeDecodeError:
        pass
e = None if x is not None else "not utf-8 text"
out({"ok": e is None, "error": e, "name": n, "relativePath": r, "absolutePath": p, "size": st.st_size, "kind": "text", "mime": "text/plain", "truncated": t, "mtimeMs": st.st_mtime_ns // 1000000, "text": x})
)SH";

// Never creates a file; the new text lands in one rename, keeping the old file's mode. A path
// that is a symbolic link is saved in the file it names, which the read showed: a rename over
// the link itself would leave that file as it was and put a copy in the link's place.
constexpr std::string_view kWriteScript = R"SH(import os, sys, json
p = os.environ.get("VORREL_APP_FILE", "")
r = os.environ.get("VORREL_APP_REL", "")
x = os.environ.get("VORREL_APP_EXPECT_MTIME", "").strip()
def out(o):
    sys.stdout.buffer.write(("VORREL_APP_WRITE\n" + json.dumps(o) + "\n").encode("utf-8"))
    sys.stdout.flush()
if not p or not os.path.isfile(p):
    out({"ok": False, "error": "not a file: " + p})
    sys.exit(0)
d = sys.stdin.buffer.read()
if len(d) > 2097152:
    out({"ok": False, "error": "file too large to save in-app (max 2097152 bytes)"})
    sys.exit(0)
w = os.path.realpath(p)
old = os.stat(w)
a = old.st_mtime_ns // 1000000
try:
    e = int(x) if x else 0
except ValueError:
    e = 0
if e > 0 and a > 0 and a != e:
    out({"ok": False, "error": "CONFLICT: file changed on disk (mtime %d, expected %d)" % (a, e)})
    sys.exit(0)
t = os.path.join(os.path.dirname(w), "." + os.path.basename(w) + ".vorrel-save-%d" % os.getpid())
try:
    with open(t, "wb") as f:
        f.write(d)
    os.chmod(t, old.st_mode & 0o7777)
    os.replace(t, w)
except BaseException:
    try:
        os.unlink(t)
    except OSError:
        pass
    raise
s = os.stat(p)
out({"ok": True, "relativePath": r, "absolutePath": p, "size": s.st_size, "mtimeMs": s.st_mtime_ns // 1000000})
)SH";

std::vector<std::string_view> split_at(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

std::uint64_t non_negative(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return 0;
}

// The text of a failed run as the file commands report it.
std::string run_failure(const acp_run::SshOutcome& ran) {
  if (!ran) return acp_run::ssh_error_text(ran.error());
  return acp_run::classify_ssh_error(ran->err).message;
}

std::string file_prelude(std::string_view remote_path, std::string_view relative) {
  return fmt::format("export VORREL_APP_FILE={}\nexport VORREL_APP_REL={}\n",
                     pty_host::sh_quote(remote_path), pty_host::sh_quote(relative));
}

}  // namespace

std::optional<json> marker_json(std::string_view output, std::string_view marker) {
  const auto at = output.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = core::text::trim_unicode(output.substr(at + marker.size()));
  if (rest.empty()) return std::nullopt;
  auto line = rest.substr(0, rest.find('\n'));
  line = core::text::trim_unicode(line);
  auto value = json::parse(line, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::expected<std::string, std::string> resolve_remote_path(std::string_view root_in,
                                                            std::string_view relative) {
  auto root = core::text::trim_unicode(root_in);
  while (root.ends_with('/')) root.remove_suffix(1);
  if (root.empty() || !root.starts_with('/') || root.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("invalid remote project root"));
  if (relative.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("invalid path"));
  while (relative.starts_with("./")) relative.remove_prefix(2);
  while (relative.starts_with('/')) relative.remove_prefix(1);
  std::vector<std::string_view> segments;
  for (auto s : split_at(root, '/'))
    if (!s.empty()) segments.push_back(s);
  if (!relative.empty() && relative != ".")
    for (auto s : split_at(relative, '/')) {
      if (s.empty() || s == ".") continue;
      if (s == "..") return std::unexpected(std::string("path escapes project root"));
      segments.push_back(s);
    }
  std::string out;
  for (auto s : segments) {
    out += '/';
    out += s;
  }
  return out.empty() ? std::string("/") : out;
}

std::string file_kind_for_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "text";
  const auto ext = core::text::ascii_lower(name.substr(dot + 1));
  if (ext.empty()) return "text";
  if (ext == "md" || ext == "mdx" || ext == "markdown") return "markdown";
  if (ext == "json" || ext == "jsonc") return "json";
  for (std::string_view code : {"rs", "ts", "js", "py", "go", "sh", "tsx", "jsx", "yml", "css",
                                "java", "toml", "yaml", "html"})
    if (ext == code) return "code";
  return "text";
}

std::string read_file_command(std::string_view remote_path, std::string_view relative) {
  return file_prelude(remote_path, relative) + "python3 -c " + pty_host::sh_quote(kReadScript);
}

std::string write_file_command(std::string_view remote_path, std::string_view relative,
                               std::optional<std::uint64_t> expected_mtime_ms) {
  const auto expected =
      expected_mtime_ms && *expected_mtime_ms != 0 ? std::to_string(*expected_mtime_ms) : "";
  return file_prelude(remote_path, relative) +
         fmt::format("export VORREL_APP_EXPECT_MTIME={}\n", pty_host::sh_quote(expected)) +
         "python3 -c " + pty_host::sh_quote(kWriteScript);
}

core::records::SshListDirReply list_dir(std::string_view raw_alias,
                                        const std::optional<std::string>& path_in, Limits limits) {
  const auto alias = core::text::trim_unicode(raw_alias);
  const std::string path = path_in.value_or("");
  core::records::SshListDirReply answer{.alias = std::string(alias), .path = path};
  const auto fail = [&](std::optional<std::string> error, std::string code) {
    answer.error = std::move(error);
    answer.error_code = std::move(code);
    return answer;
  };
  if (!pty_host::is_concrete_alias(alias)) return fail("invalid alias", "invalid_alias");
  if (path.find('\0') != std::string::npos) return fail("invalid path", "invalid_path");
  const auto ran =
      acp_run::run_ssh(alias, "DIR=" + pty_host::sh_quote(path) + "\n" + std::string(kListScript),
                       limits.secs, true);
  if (!ran) {
    const auto& f = ran.error();
    const char* code = f.kind == acp_run::SshFailure::Kind::Missing   ? "ssh_missing"
                       : f.kind == acp_run::SshFailure::Kind::Timeout ? "timeout"
                                                                      : "spawn";
    return fail(acp_run::ssh_error_text(f), code);
  }
  if (!ran->success) {
    // The code says what failed (the page words it); the text is ssh's own detail.
    const auto e = acp_run::classify_ssh_error(ran->err);
    return fail(e.message, std::string(acp_run::kind_code(e.kind)));
  }
  std::vector<std::string_view> lines;
  for (auto l : split_at(ran->out, '\n')) lines.push_back(core::text::trim_unicode(l));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "VORREL_APP_LS_ERR") {
      const auto reason = i + 1 < lines.size() ? lines[i + 1] : std::string_view();
      if (reason == "not_a_dir" || reason == "cd_fail")
        return fail(std::nullopt, std::string(reason));
      return fail("remote ls failed", "parse");
    }
    if (lines[i] == "VORREL_APP_LS") {
      std::vector<core::records::SshDirEntry> entries;
      for (std::size_t j = i + 2; j < lines.size(); ++j) {
        auto line = lines[j];
        if (line.empty() || line == "." || line == "..") continue;
        const bool dir = line.ends_with('/');
        while (line.ends_with('/')) line.remove_suffix(1);
        if (line.empty()) continue;
        entries.push_back({.name = std::string(line), .is_dir = dir});
      }
      answer.ok = true;
      answer.path = i + 1 < lines.size() ? std::string(lines[i + 1]) : std::string();
      answer.entries = std::move(entries);
      return answer;
    }
  }
  return fail("remote ls failed", "parse");
}

commands::Answer<core::records::FileRead> read_file(std::string_view raw_alias,
                                                    std::string_view project_path,
                                                    std::string_view relative_in, Limits limits) {
  const auto alias = core::text::trim_unicode(raw_alias);
  if (!pty_host::is_concrete_alias(alias)) return std::unexpected(std::string("invalid alias"));
  const auto relative = core::text::trim_unicode(relative_in);
  const auto remote = resolve_remote_path(project_path, relative);
  if (!remote) return std::unexpected(remote.error());
  const auto slash = remote->rfind('/');
  auto name = remote->substr(slash + 1);
  if (name.empty()) name = "file";
  const auto kind = file_kind_for_name(name);
  const char* mime = kind == "json"       ? "application/json"
                     : kind == "markdown" ? "text/markdown"
                                          : "text/plain";
  const auto ran = acp_run::run_ssh(alias, read_file_command(*remote, relative), limits.secs, true);
  if (!ran || !ran->success) return std::unexpected(run_failure(ran));
  const auto reply = marker_json(ran->out, "VORREL_APP_READ");
  if (!reply || !reply->is_object()) return std::unexpected(std::string("remote read failed"));
  const auto& r = *reply;
  if (r.value("ok", json()) == json(false) && r.value("error", json()).is_string() &&
      r["error"].template get<std::string>().starts_with("not a file"))
    return std::unexpected(r["error"].template get<std::string>());
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (r.contains(key) && r[key].is_string()) return r[key].template get<std::string>();
    return std::nullopt;
  };
  // Text that is not UTF-8 is refused on the host, never replaced (`lossy` stays false).
  return core::records::FileRead{
      .relative_path = std::string(relative),
      .name = std::string(name),
      .absolute_path = *remote,
      .size = non_negative(r.value("size", json())),
      .kind = kind,
      .mime = mime,
      .text = text_of("text"),
      .truncated = r.value("truncated", json()).is_boolean() && r["truncated"].get<bool>(),
      .error = text_of("error"),
      .mtime_ms = non_negative(r.value("mtimeMs", json()))};
}

commands::Answer<core::records::FileWritten> write_file(
    std::string_view raw_alias, std::string_view project_path, std::string_view relative_in,
    const std::string& content, std::optional<std::uint64_t> expected_mtime_ms, Limits limits) {
  const auto alias = core::text::trim_unicode(raw_alias);
  if (!pty_host::is_concrete_alias(alias)) return std::unexpected(std::string("invalid alias"));
  const auto relative = core::text::trim_unicode(relative_in);
  const auto remote = resolve_remote_path(project_path, relative);
  if (!remote) return std::unexpected(remote.error());
  if (content.size() > kMaxFileBytes)
    return std::unexpected(std::string("file too large to save in-app (max 2097152 bytes)"));
  const auto ran = acp_run::run_ssh_with_stdin(
      alias, write_file_command(*remote, relative, expected_mtime_ms), limits.secs, true, content);
  if (!ran || !ran->success) return std::unexpected(run_failure(ran));
  const auto reply = marker_json(ran->out, "VORREL_APP_WRITE");
  if (!reply || !reply->is_object()) return std::unexpected(std::string("remote write failed"));
  const auto& r = *reply;
  if (r.value("ok", json()) == json(false)) {
    if (r.value("error", json()).is_string())
      return std::unexpected(r["error"].template get<std::string>());
    return std::unexpected(std::string("remote write failed"));
  }
  return core::records::FileWritten{.relative_path = std::string(relative),
                                    .absolute_path = *remote,
                                    .size = non_negative(r.value("size", json())),
                                    .mtime_ms = non_negative(r.value("mtimeMs", json()))};
}

}  // namespace vorrel::ssh_remote::fs_sessions
