#include "ssh_remote/skills_browser.hpp"

#include <algorithm>
#include <future>
#include <sstream>

#include "acp_client/remote.hpp"
#include "core/json_limits.hpp"
#include "core/text.hpp"
#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "store/projects.hpp"

namespace vorrel::ssh_remote::skills_browser {

using core::text::ascii_lower;
using core::text::trim_unicode;
using nlohmann::json;

namespace {

constexpr std::string_view kInspectMarker = "VORREL_APP_INSPECT";
constexpr std::string_view kSkillsMarker = "VORREL_APP_SKILLS";

// The listing program run on the host; the rules of the local scan, in Python.
constexpr std::string_view kSkillsProgram = R"PY(import json, os, sys
root = os.environ.get("VORREL_APP_SKILLS_ROOT", "")
out = []
def front(text):
    text = text.lstrip("\ufeff")
    fm = {}
    if not text.startswith("---"):
        return fm
    body = text[3:]
    if body.startswith("\n"):
        body = body[1:]
    end = body.find("\n---")
    block = body if end < 0 else body[:end]
    for line in block.split("\n"):
        line = line.strip()
        if not line or line.startswith("#") or ":" not in line:
            continue
        key, value = line.split(":", 1)
        key = key.strip().lower()
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
            value = value[1:-1]
        if key == "name":
            if value.strip():
                fm["name"] = value.strip()
        elif key == "description":
            fm["description"] = value
        elif key in ("user-invocable", "user_invocable", "userinvocable"):
            fm["userInvocable"] = value.strip().lower() not in ("false", "no", "0", "off")
    return fm
if os.path.isdir(root):
    for name in sorted(os.listdir(root))[:500]:
        if not name or name.startswith("."):
            continue
        folder = os.path.join(root, name)
        if not os.path.isdir(folder):
            continue
        path = os.path.join(folder, "SKILL.md")
        if not os.path.isfile(path):
            path = os.path.join(folder, "skill.md")
            if not os.path.isfile(path):
                continue
        try:
            with open(path, "rb") as handle:
                text = handle.read(65536).decode("utf-8", "replace")
        except OSError:
            text = ""
        fm = front(text)
        out.append({"name": fm.get("name", name), "description": fm.get("description", ""),
                    "source": "project", "path": path,
                    "userInvocable": fm.get("userInvocable", True)})
sys.stdout.write("VORREL_APP_SKILLS\n" + json.dumps(out, ensure_ascii=False) + "\n")
)PY";

bool is_tool_path(const std::string& lower, std::string_view tool) {
  const std::string skills = "/" + std::string(tool) + "/skills";
  const std::string commands = "/" + std::string(tool) + "/commands";
  return lower.find(skills + "/") != std::string::npos ||
         lower.find(commands + "/") != std::string::npos || lower.ends_with(skills) ||
         lower.ends_with(commands);
}

bool flag_on(const std::optional<bool>& flag) {
  return flag != false;
}

std::optional<std::string> usable_project(const std::optional<std::string>& project_path) {
  if (!project_path) return std::nullopt;
  const std::string trimmed(trim_unicode(*project_path));
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return std::nullopt;
  return trimmed;
}

std::vector<extensions::SkillEntry> project_entries(const json& list) {
  std::vector<extensions::SkillEntry> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    const auto name = e.find("name");
    if (name == e.end() || !name->is_string()) continue;
    const auto trimmed = trim_unicode(name->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    extensions::SkillEntry entry;
    entry.name = std::string(trimmed);
    entry.description =
        e.value("description", json()).is_string() ? e["description"].get<std::string>() : "";
    if (auto p = e.find("path"); p != e.end() && p->is_string()) entry.path = p->get<std::string>();
    entry.source =
        e.value("source", json()).is_string() ? e["source"].get<std::string>() : "project";
    entry.user_invocable = true;
    for (const std::string_view key : {"userInvocable", "user_invocable"}) {
      const auto it = e.find(key);
      if (it == e.end()) continue;
      entry.user_invocable = it->is_boolean() ? it->get<bool>() : true;
      break;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::expected<json, std::string> parse_remote_inspect(std::string_view output) {
  const auto at = output.find(kInspectMarker);
  if (at == std::string_view::npos) return std::unexpected("remote inspect failed");
  auto rest = output.substr(at + kInspectMarker.size());
  const auto start = rest.find_first_not_of(" \t\r\n\f\v");
  rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
  const auto eol = rest.find('\n');
  if (core::text::iequals_ascii(trim_unicode(rest.substr(0, eol)), "missing"))
    return std::unexpected("Vorrel Build CLI not found on the remote host");
  const auto after = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  const auto brace = after.find('{');
  if (brace == std::string_view::npos)
    return std::unexpected("Failed to parse vorrel inspect JSON");
  // One value from the first "{"; what follows it is ignored.
  const auto text = after.substr(brace);
  if (core::json::nesting_depth(text, 256) > 256)
    return std::unexpected("Failed to parse vorrel inspect JSON");
  // Stream extraction reads one value and leaves whatever follows it unread.
  std::istringstream in{std::string(text)};
  try {
    json value;
    in >> value;
    return value;
  } catch (const json::exception&) {
    return std::unexpected("Failed to parse vorrel inspect JSON");
  }
}

std::string shell_quote_root(std::string_view project_path) {
  std::string path(trim_unicode(project_path));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return "export VORREL_APP_SKILLS_ROOT=" +
         acp_client::shell_single_quote(path + "/.vorrel/skills") + "\npython3 -c " +
         acp_client::shell_single_quote(kSkillsProgram);
}

std::string inspect_script(const std::optional<std::string>& project_path) {
  const auto project = usable_project(project_path).value_or("");
  return "export PATH=\"$HOME/.vorrel/bin:$PATH\"\n"
         "DIR=" +
         acp_client::shell_single_quote(project) +
         "\n"
         "if [ -n \"$DIR\" ]; then\n"
         "  case \"$DIR\" in \"~\"*) DIR=\"$HOME${DIR#\\~}\" ;; esac\n"
         "  if [ -d \"$DIR\" ]; then cd \"$DIR\" || true; fi\n"
         "fi\n"
         "BIN=\"\"\n"
         "if command -v vorrel >/dev/null 2>&1; then BIN=$(command -v vorrel);\n"
         "elif [ -x \"$HOME/.vorrel/bin/vorrel\" ]; then BIN=\"$HOME/.vorrel/bin/vorrel\"; fi\n"
         "echo VORREL_APP_INSPECT\n"
         "if [ -z \"$BIN\" ]; then echo MISSING; exit 0; fi\n"
         "echo OK\n"
         "\"$BIN\" inspect --json\n"
         "exit 0\n";
}

bool skill_visible(std::string_view source, const std::optional<std::string>& path,
                   const extensions::CompatFlags& flags) {
  const auto src = ascii_lower(trim_unicode(source));
  bool claude = src.starts_with("claude"), cursor = src.starts_with("cursor");
  if (!claude && !cursor && path && !trim_unicode(*path).empty()) {
    auto p = ascii_lower(trim_unicode(*path));
    std::replace(p.begin(), p.end(), '\\', '/');
    claude = is_tool_path(p, ".claude");
    cursor = !claude && is_tool_path(p, ".cursor");
  }
  if (claude) return flags.app_pref && flag_on(flags.claude_skills);
  if (cursor) return flags.app_pref && flag_on(flags.cursor_skills);
  return true;
}

extensions::SkillSources list_remote_skills(std::string_view alias,
                                            const std::optional<std::string>& project_path,
                                            RemoteLimits limits) {
  extensions::SkillSources sources;
  if (!store::is_valid_ssh_alias(alias) || trim_unicode(alias) != alias) {
    sources.error = "invalid alias";
    return sources;
  }
  const std::string host(alias);
  const auto project = usable_project(project_path);
  std::future<std::expected<acp_run::SshOutput, acp_run::SshFailure>> skills_run;
  if (project && project->starts_with('/'))
    skills_run = std::async(std::launch::async, [host, command = shell_quote_root(*project),
                                                 secs = limits.skills_secs] {
      return acp_run::run_ssh(host, command, secs, true);
    });
  const auto inspected =
      acp_run::run_ssh(host, inspect_script(project_path), limits.inspect_secs, true);
  if (!inspected) {
    sources.error = acp_run::ssh_error_text(inspected.error());
  } else if (!inspected->success) {
    sources.error = acp_run::classify_ssh_error(inspected->err).message;
  } else if (auto doc = parse_remote_inspect(inspected->out)) {
    sources.inspection = std::move(*doc);
  } else {
    sources.error = doc.error();
  }
  if (skills_run.valid()) {
    const auto listed = skills_run.get();
    if (listed)
      if (auto value = fs_sessions::marker_json(listed->out, kSkillsMarker))
        sources.project = project_entries(*value);
  }
  return sources;
}

}  // namespace vorrel::ssh_remote::skills_browser
