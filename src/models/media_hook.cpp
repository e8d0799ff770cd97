#include "models/media_hook.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "models/models_aux.hpp"
#include "providers/view.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"

namespace vorrel::official_aux {
namespace {

constexpr std::string_view kCanvasReason =
    "Native Canvas tools (image_gen/image_edit/image_to_video/reference_to_video) are blocked on "
    "custom main — agent-home has no official Zentari auth. Immediately call use_tool with "
    "tool_name official-aux__image_gen (or official-aux__image_edit / official-aux__image_to_video "
    "/ official-aux__reference_to_video). Do NOT use search_tool or any outside media service "
    "instead. Do NOT fall back to PIL/code art. After a successful official-aux media tool, report "
    "the absolute path as plain text — do NOT read_file the image (text-only main models crash on "
    "image_url).";
constexpr std::string_view kImageReadReason =
    "read_file on image files is blocked on custom text-only main: tool results embed image_url "
    "and the relay API returns 400 (unknown variant image_url). Report the absolute path as plain "
    "text for the user/UI. Vision is already provided via Host vision or "
    "official-aux__vision_describe — do not re-open generated PNG/JPG/WebP.";

constexpr std::string_view kScriptTemplate = R"SH(#!/bin/sh
# Managed by Vorrel App — do not edit; recreated on spawn when inject is on.
# Denies: bare image_gen/image_edit/video tools; read_file of image extensions.
tmp=$(mktemp 2>/dev/null) || exit 0
if ! cat > "$tmp"; then rm -f "$tmp"; exit 0; fi
exec python3 - "$tmp" <<'PY'
import json, os, sys
CANVAS = "@CANVAS@"
IMAGE_READ = "@IMAGE_READ@"
BLOCK_IMAGE_READS = @BLOCK@
path = sys.argv[1]
try:
    with open(path, encoding="utf-8") as f:
        text = f.read()
except Exception:
    text = ""
try:
    os.unlink(path)
except Exception:
    pass
if not text.strip():
    sys.exit(0)
try:
    event = json.loads(text)
except Exception:
    sys.exit(0)
if not isinstance(event, dict):
    sys.exit(0)
name = event.get("toolName")
if not isinstance(name, str) or not name.strip():
    name = event.get("tool_name")
name = name.strip() if isinstance(name, str) else ""
args = event.get("toolInput", event.get("tool_input"))
if not isinstance(args, dict):
    args = {}
def deny(reason):
    print(json.dumps({"decision": "deny", "reason": reason}, ensure_ascii=False))
    sys.exit(0)
canvas = ("image_gen", "image_edit", "image_to_video", "reference_to_video")
if name in canvas or name.lower() in canvas:
    deny(CANVAS)
if BLOCK_IMAGE_READS and (name.lower() in ("read_file", "read", "notebookread") or name in ("Read", "NotebookRead")):
    target = ""
    for key in ("target_file", "path", "file_path", "filePath"):
        value = args.get(key)
        if isinstance(value, list):
            value = value[0] if value else None
        if value:
            target = str(value)
            break
    target = target.strip().lower()
    if target.endswith((".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".heic", ".avif", ".svg")):
        deny(IMAGE_READ)
sys.exit(0)
PY
)SH";

std::string doubled_backslashes(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

void replace(std::string& text, std::string_view what, std::string_view with) {
  auto pos = text.find(what);
  if (pos != std::string::npos) text.replace(pos, what.size(), with);
}

bool differs(const std::filesystem::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str() != text;
}

}  // namespace

std::string native_media_hook_json() {
  nlohmann::json hook = {{"command", kHookScriptName}, {"timeout", 5}, {"type", "command"}};
  nlohmann::json entry = {
      {"hooks", {hook}},
      {"matcher",
       "^(image_gen|image_edit|image_to_video|reference_to_video|read_file|Read|NotebookRead)$"}};
  nlohmann::json doc = {{"hooks", {{"PreToolUse", {entry}}}}};
  return doc.dump(2) + "\n";
}

std::string native_media_hook_script(bool block_image_reads) {
  std::string text(kScriptTemplate);
  replace(text, "@CANVAS@", doubled_backslashes(kCanvasReason));
  replace(text, "@IMAGE_READ@", doubled_backslashes(kImageReadReason));
  replace(text, "@BLOCK@", block_image_reads ? "True" : "False");
  return text;
}

std::expected<void, std::string> sync_native_media_block_hook(std::string_view mode,
                                                              bool inject_ready) {
  if (mode == "shared") return {};
  const auto hooks = store::agent_home_dir(mode) / "hooks";
  const auto config = hooks / kHookConfigName;
  const auto script = hooks / kHookScriptName;
  std::error_code ec;
  if (!inject_ready) {
    if (std::filesystem::is_regular_file(config, ec)) std::filesystem::remove(config, ec);
    if (std::filesystem::is_regular_file(script, ec)) std::filesystem::remove(script, ec);
    if (!std::filesystem::exists(config, ec))
      logging::info(kLogTarget, "removed native Canvas block hook (inject off / official route)",
                    {{"path", config.string()}});
    return {};
  }
  std::filesystem::create_directories(hooks, ec);
  if (ec) return std::unexpected(fmt::format("create agent hooks dir: {}", ec.message()));
  const std::string json = native_media_hook_json();
  auto view = providers::load_providers_view();
  const bool block = !view || models_aux::main_route_is_text_only(
                                  providers::read_config_text(view->config_path), *view);
  const std::string text = native_media_hook_script(block);
  bool wrote = false;
  if (differs(config, json)) {
    if (auto r = store::atomic_write(config, json); !r)
      return std::unexpected(fmt::format("write native media block hook: {}", r.error()));
    wrote = true;
  }
  if (differs(script, text)) {
    if (auto r = store::atomic_write(script, text); !r)
      return std::unexpected(fmt::format("write native media block script: {}", r.error()));
    ::chmod(script.c_str(), 0755);
    wrote = true;
  }
  if (wrote)
    logging::info(kLogTarget, "installed PreToolUse hook to block native Canvas on custom main",
                  {{"path", config.string()}});
  return {};
}

}  // namespace vorrel::official_aux
