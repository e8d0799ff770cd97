/*
 * Builds the rules text that goes to an agent session, from the chat's own rules, the active
 * custom provider's prompt and two fixed texts. The first `compose_session_rules` looks up the
 * live inputs and passes them to the second, which assembles the blocks from its arguments alone
 * and so can be run with chosen values. Remote sessions take a separate path that carries only the
 * chat's own rules. Nothing is cached, so each call reflects the provider routes and hook answer
 * of that moment.
 */
#include "session_manager/connect/system_prompt.hpp"

#include <vector>

#include "core/text.hpp"

namespace vorrel::session_manager::connect {
namespace {

// Instructions read by the model, so a change of wording here changes agent behaviour. The raw
// string begins and ends with a line break, which the accessor trims off.
constexpr std::string_view kPathCitationRules = R"(
Path citations (Vorrel App UI — so path cards / previews work):
- Cite a path only as inline backticks, one path per backtick span, e.g. `path/to/file.ext`.
- Never give the only citation of a path inside a fenced code block (```text or any other fence): fenced blocks stay plain text and never become clickable path cards. Use fences for multi-line previews of content, not to hand over a path.
- Do not write tool-journal forms in prose for the user (`input:/abs/path`, `tool_step|…`, shell-only dumps); cite the path for the human, not as a tool field.
- For project code and documents prefer project-relative paths with enough segments to tell files apart. When many files share a base name or a short tail (for example article folders whose files are all named `正文.md`), include the distinguishing parent folders from the project root; never cite only the shared tail.
- Local media the user should preview (images and videos on disk): give the real absolute path in inline backticks, with real spaces and never shell escapes such as `\ ` or `\(1\)`; a short session-relative form may follow it, e.g. `images/1.jpg`.
- Web, CMS or object-storage assets: give full web addresses including the scheme; never present site-root paths such as `/images/…` as local files.
- Do not invent paths that do not exist on disk; prefer one clear citation near the claim and do not repeat the same long absolute path on every minor edit.
)";

// Server and tool names are spelled out literally and the model is told to use them exactly, so
// renaming a tool means changing its name here too, both in the list and in the recipes.
constexpr std::string_view kOfficialAuxGuide = R"(
Official-aux MCP (server name: official-aux) is the PRIMARY toolbox for this custom main model.
Call its tools through your generic `use_tool` entry with exactly these names; do not search for tools first:
- `official-aux__agora_keyword_search`: keyword search of Agora posts (the default first choice).
- `official-aux__agora_semantic_search`: semantic or topic search on Agora.
- `official-aux__agora_user_search`: Agora users, accounts and handles.
- `official-aux__agora_thread_fetch`: one post thread by URL or status id.
- `official-aux__web_search`: ordinary web search.
- `official-aux__vision_describe`: describe an image; do not call it again when a host vision description or an image description is already present.
- `official-aux__image_gen`: text-to-image generation; the only correct entry for it.
- `official-aux__image_edit`: edit an image; needs a local reference image path.
- `official-aux__image_to_video`: one image to a short video; the only correct entry for it.
- `official-aux__reference_to_video`: several reference images plus a text to a video.
The video-editing MCP server is not a search or image-generation tool: ignore its connection failures for these jobs, and never use its tools or its stock-media search for Agora.
Your native image and video tools (bare `image_gen`, `image_edit`, `image_to_video`, `reference_to_video`) are blocked in this process: they would reach the agent home without official credentials and fail with a 400 response about an incorrect API key. A pre-tool-use hook denies them; read that denial as a redirect to the official-aux tools. Do not fall back to pictures drawn with code. When a tool returns a path, end the turn with the absolute path in markdown. Never read generated images back (`read_file` or `Read` on .png, .jpg, .jpeg, .webp, .gif or .bmp): text-only model relays fail on image content, and the app already shows the media from the path.
Recipes: an Agora search goes straight to `official-aux__agora_keyword_search` with the topic keywords (no tool search, browser automation, generic web search, curl or shell). Image requests go to `official-aux__image_gen` with a prompt and an optional aspect ratio; edits anchored on a reference go to `official-aux__image_edit` with the prompt and image paths. Video requests go to `official-aux__image_to_video` for one source image or `official-aux__reference_to_video` for several, before screen recording, curl or other video generators unless the user asked for those.
Do not: sleep in a shell while MCP servers connect; use browser automation or curl/wget as the first choice for Agora; use generic web search for Agora posts; invent media paths that no official-aux tool returned; call the bare image tools after a denial or an API-key error.
When the official-aux tools are missing from this session, say so instead of substituting another server, and never busy-wait for them.
)";

}  // namespace

// Returns a view into the constant, without copying the text; callers that need to own it make a
// string.
std::string_view path_citation_rules() {
  return core::text::trim(kPathCitationRules);
}

std::string_view official_aux_guide() {
  return core::text::trim(kOfficialAuxGuide);
}

std::string compose_session_rules(const std::optional<std::string>& extra_rules,
                                  const std::function<bool()>& official_aux_inject_ready) {
  // An unset hook counts as not ready and is never called. The routes are loaded on every call, so
  // a provider switched since the last connect is picked up.
  return compose_session_rules(extra_rules, load_provider_routes(),
                               official_aux_inject_ready && official_aux_inject_ready());
}

// Block order is fixed: chat rules, provider prompt, path rules, guide. With chat rules `Be
// brief`, no custom provider and the guide ready, the result is `Be brief`, the path rules and the
// guide, with one blank line between neighbours.
std::string compose_session_rules(const std::optional<std::string>& extra_rules,
                                  const ProviderRoutes& routes, bool official_aux_ready) {
  std::vector<std::string> blocks;
  if (extra_rules && !core::text::trim(*extra_rules).empty())
    blocks.emplace_back(core::text::trim(*extra_rules));
  // Needs a non-empty active id as well as a provider list; lacking either, the provider block is
  // skipped without an error.
  if (const auto& active = routes.active_custom_id;
      active && !active->empty() && routes.providers) {
    for (const auto& p : *routes.providers) {
      if (p.id != *active) continue;
      // Added as written, whereas the chat's own rules are trimmed.
      if (p.append_prompt) blocks.push_back(*p.append_prompt);
      // Ends the search at the first provider with the active id, even when it has no prompt to
      // add.
      break;
    }
  }
  // Added unconditionally, so the result is never empty, even when the chat and provider bring
  // nothing.
  blocks.emplace_back(path_citation_rules());
  if (official_aux_ready) blocks.emplace_back(official_aux_guide());
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The separator goes before every block but the first, so the text neither starts nor ends
    // with one. A single block comes out unchanged.
    if (i) out += "\n\n";
    out += blocks[i];
  }
  return out;
}

// Leaves out the provider prompt, the path rules and the guide. Absent or blank rules give no
// value instead of an empty string, so a caller can tell that there is nothing to pass; `  Be
// brief ` gives `Be brief`.
std::optional<std::string> remote_session_rules(const std::optional<std::string>& extra_rules) {
  if (!extra_rules) return std::nullopt;
  const auto t = core::text::trim(*extra_rules);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace vorrel::session_manager::connect
