/*
 * Turns the images mentioned in a prompt into text for a main model that takes text only. The
 * pre-pass strips the mentions from the prompt, then asks the official agent about all kept images
 * in one job. If that gives no accepted result, it resolves a custom route from the config and
 * sends one HTTP request per image. Failures at each stage become bracketed text inside the result
 * list, and later steps read success back from the words in that text. The descriptions are then
 * joined to the stripped prompt, and mentions are removed again before the text is returned.
 */
#include "models/vision.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "agent_cli/agent_home_config.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/field_limits.hpp"
#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "models/models_aux.hpp"
#include "models/official_home.hpp"
#include "models/side_jobs.hpp"
#include "platform/proxy.hpp"
#include "settings/path_scope.hpp"
#include "settings/secrets.hpp"

namespace vorrel::models_aux {
namespace {

namespace ahc = agent_home_config;
using core::text::trim_unicode;

// Sent with a single image per request on the custom route; kDefaultQuestion is its counterpart
// for the official agent, whose one prompt covers several images.
constexpr std::string_view kInstruction =
    "Describe this image thoroughly for a coding agent: UI text, layout, errors, code, diagrams, "
    "colors, and any actionable detail. Use the same language as any visible UI text when "
    "possible. Be concrete; do not refuse.";
constexpr std::string_view kDefaultQuestion =
    "Describe each image thoroughly for a coding agent: UI text, layout, errors, code, diagrams, "
    "and actionable detail. Be concrete.";
// Limits the descriptions field of the outcome, not the text that goes to the main model, which
// gets them in full.
constexpr std::size_t kDescriptionsKept = 8000;

// A missing key and an empty value both come back as an empty string, which the route code treats
// as "not set".
std::string table_value(std::string_view text, const std::string& table, std::string_view key) {
  auto v = ahc::get_table_value(text, table, key);
  return v ? ahc::unquote_value(*v) : std::string{};
}

std::string base64(std::string_view bytes) {
  // Four output characters for each started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) =
  // 8. EVP_EncodeBlock also writes a closing NUL after them, which lands on the string's own
  // terminator. The int cast holds because the caller refuses files above 6,291,456 bytes before
  // encoding.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Blankness is judged on the trimmed text, but the value is returned untrimmed;
// describe_image_via_provider trims the final pick.
std::optional<std::string> nonblank(const nlohmann::json& v) {
  if (v.is_string() && !trim_unicode(v.get_ref<const std::string&>()).empty())
    return v.get<std::string>();
  return std::nullopt;
}

// In responses mode the order is the top-level "output_text", then the text parts of all output
// items joined by line breaks, then the chat completions shape. That last step runs in both modes,
// so an endpoint set to "responses" that answers in chat form is still understood.
std::optional<std::string> pick_text(const nlohmann::json& reply, bool responses) {
  if (responses && reply.is_object() && !reply.empty()) {
    if (auto t = reply.contains("output_text") ? nonblank(reply["output_text"]) : std::nullopt)
      return t;
    std::vector<std::string> parts;
    if (reply.contains("output") && reply["output"].is_array())
      for (const auto& item : reply["output"])
        if (item.is_object() && item.contains("content") && item["content"].is_array())
          for (const auto& c : item["content"])
            if (c.is_object() && c.contains("text") && c["text"].is_string())
              parts.push_back(c["text"].get<std::string>());
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? "\n" : "") + parts[i];
    if (!trim_unicode(joined).empty()) return joined;
  }
  const auto ptr = nlohmann::json::json_pointer("/choices/0/message/content");
  // The contains test comes first because reading a missing path through a JSON pointer on a const
  // value throws; an empty "choices" array ends in nullopt here.
  if (reply.contains(ptr)) return nonblank(reply[ptr]);
  return std::nullopt;
}

// The mentioned images in order of first appearance (whole-line and inline), without repeats.
std::vector<std::string> mentioned_images(std::string_view prompt) {
  return strip_image_mentions(prompt).paths;
}

}  // namespace

// The slot's value is either an official model or a provider id. Both need an API key in the
// config's "model.<id>" table, and without one there is no route, even when the other values are
// present.
std::optional<CustomVisionRoute> resolve_custom_vision_route(std::string_view text,
                                                             const providers::ProvidersView& view) {
  auto v = normalize_slot_model(slot_model_override(text, "image_description"));
  if (!v) return std::nullopt;
  if (is_official_model(*v)) {
    const auto table = fmt::format("model.{}", *v);
    CustomVisionRoute r{table_value(text, table, "base_url"), *v,
                        table_value(text, table, "api_key"),
                        table_value(text, table, "api_backend")};
    // Base address and backend have defaults on the official branch, the key has none, so signing
    // in alone does not make this route usable.
    if (r.base_url.empty()) r.base_url = official_base_url();
    if (r.api_key.empty()) return std::nullopt;
    if (r.api_backend.empty()) r.api_backend = "responses";
    return r;
  }
  // The first provider whose id matches decides: if its address is blank or its key missing, the
  // search ends instead of moving on to a later entry.
  for (const auto& p : view.providers) {
    if (p.id != *v) continue;
    if (trim_unicode(p.base_url).empty()) return std::nullopt;
    const auto table = fmt::format("model.{}", p.id);
    CustomVisionRoute r;
    r.api_key = table_value(text, table, "api_key");
    if (r.api_key.empty()) return std::nullopt;
    // A provider without a model name is called by its id. The backend likewise prefers the config
    // table and falls back to the provider's entry.
    r.model = trim_unicode(p.model).empty() ? p.id : p.model;
    r.api_backend = table_value(text, table, "api_backend");
    if (r.api_backend.empty()) r.api_backend = p.api_backend;
    r.base_url = p.base_url;
    return r;
  }
  return std::nullopt;
}

std::string vision_media_type(std::string_view path) {
  // The directory part is cut off first so that a dot in a folder name is not read as an
  // extension: "shots.v2/screen" has none and gets image/png, as do unknown extensions. "A.JPG"
  // gives image/jpeg.
  auto slash = path.find_last_of("/\\");
  auto file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = file.rfind('.');
  auto ext =
      dot == std::string_view::npos ? std::string{} : core::text::ascii_lower(file.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "webp") return "image/webp";
  return "image/png";
}

std::expected<std::string, std::string> describe_image_via_provider(
    std::string_view path, const CustomVisionRoute& route) {
  // A prompt is outside input: only files inside the trusted roots are read, and a path with a
  // line break is refused before anything looks at it.
  if (path.find_first_of("\r\n") != std::string_view::npos)
    return std::unexpected(fmt::format("stat {}: path holds a line break", path));
  // From here on the file is opened through the path this check returned; the path as given serves
  // for messages and the media type.
  auto allowed = path_scope::ensure_path_allowed(path);
  if (!allowed) return std::unexpected(fmt::format("stat {}: {}", path, allowed.error()));
  std::error_code ec;
  auto size = std::filesystem::file_size(*allowed, ec);
  if (ec) return std::unexpected(fmt::format("stat {}: {}", path, ec.message()));
  // Checked before reading, so an oversized file is not loaded. A file exactly at the limit passes
  // and grows to 8,388,608 base64 characters in the request.
  if (size > kMaxVisionImageBytes)
    return std::unexpected(
        fmt::format("image too large ({} bytes > {})", size, kMaxVisionImageBytes));
  std::ifstream in(*allowed, std::ios::binary);
  std::ostringstream bytes;
  // An empty file also ends in this error, since inserting a stream buffer that yields no
  // characters sets the fail bit.
  if (!in || !(bytes << in.rdbuf()))
    return std::unexpected(fmt::format("read {}: {}", path, std::strerror(errno)));
  const std::string url =
      fmt::format("data:{};base64,{}", vision_media_type(path), base64(bytes.str()));

  // Trailing slashes are dropped because the endpoint path added below starts with one: a base
  // ending in "/v1//" becomes "/v1/responses".
  std::string base(trim_unicode(route.base_url));
  while (base.ends_with('/')) base.pop_back();
  // Any backend value other than "responses" selects the chat completions body and endpoint. The
  // same flag later guides pick_text, so request and reply stay matched.
  const bool responses = route.api_backend == "responses";
  nlohmann::json body;
  if (responses) {
    // nlohmann builds an object from a brace list whose elements are all pairs starting with a
    // string, and an array otherwise. The extra braces around the message therefore make "input"
    // an array of one; removing them changes the JSON. Here "image_url" is a plain string, while
    // the chat form below wraps it in an object with "url".
    body = {{"input",
             {{{"content",
                {{{"text", kInstruction}, {"type", "input_text"}},
                 {{"image_url", url}, {"type", "input_image"}}}},
               {"role", "user"}}}},
            {"model", route.model}};
  } else {
    body = {{"messages",
             {{{"content",
                {{{"text", kInstruction}, {"type", "text"}},
                 {{"image_url", {{"url", url}}}, {"type", "image_url"}}}},
               {"role", "user"}}}},
            {"model", route.model}};
  }
  core::http::Options options;
  // Covers the whole request. The pre-pass sends images one after another, so three slow ones can
  // hold the calling thread for about 270 seconds.
  options.total_timeout = std::chrono::seconds(90);
  proxy::apply_proxy_to_client(options);
  auto response = core::http::send(
      {.url = base + (responses ? "/responses" : "/chat/completions"),
       .headers = {{.name = "Authorization", .value = "Bearer " + route.api_key, .sensitive = true},
                   {.name = "Content-Type", .value = "application/json"}},
       .method = "POST",
       .body = body.dump()},
      options);
  if (!response) return std::unexpected(fmt::format("vision request: {}", response.error()));
  const std::string text = core::text::lossy_utf8(response->body);
  // An answer with an error status is still a successful send, so it needs its own check; the
  // first 280 characters of the body go into the message.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("vision HTTP {}: {}", response->status_text(),
                                       core::text::truncate_chars(text, 280)));
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("vision json: {}", e.what()));
  }
  auto picked = pick_text(reply, responses);
  if (!picked) return std::unexpected("vision response had no text");
  return std::string(trim_unicode(*picked));
}

std::expected<void, std::string> check_prompt_image_path(const std::string& p) {
  if (p.find_first_of("\r\n") != std::string::npos)
    return std::unexpected("image path holds a line break");
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing; it ends as "not a
  // file".
  if (!std::filesystem::is_regular_file(p, ec) || ec)
    return std::unexpected(fmt::format("not a file: {}", core::limits::quoted(p)));
  if (auto allowed = path_scope::ensure_path_allowed(p); !allowed)
    return std::unexpected(fmt::format("{}: {}", core::limits::quoted(p), allowed.error()));
  return {};
}

std::expected<std::string, std::string> build_image_description_prompt(
    const std::vector<std::string>& paths, const std::optional<std::string>& question) {
  if (paths.empty()) return std::unexpected("no image paths");
  // One refused path fails the whole prompt, so no job starts with only part of the images.
  for (const auto& p : paths)
    if (auto checked = check_prompt_image_path(p); !checked)
      return std::unexpected(checked.error());
  std::string q = question && !trim_unicode(*question).empty()
                      ? std::string(trim_unicode(*question))
                      : std::string(kDefaultQuestion);
  std::string lines;
  for (std::size_t i = 0; i < paths.size(); ++i) lines += (i ? "\n@" : "@") + paths[i];
  return fmt::format(
      "{}\n\nImages (use native vision; you can see these files):\n{}\n\nReply with one "
      "<image_description path=\"…\">…</image_description> block per image.\nDo not refuse; do "
      "not claim you cannot see images.",
      q, lines);
}

// describe_custom is not set here because the struct already defaults it to
// describe_image_via_provider.
PrepassDeps default_prepass_deps() {
  PrepassDeps d;
  d.official_credentials_exist = official_aux::official_credentials_exist;
  d.official = official_aux::official_vision;
  return d;
}

bool image_notice_applies() {
  auto view = providers::load_providers_view();
  // Providers that cannot be loaded count as "does not apply", matching the early return of
  // describe_images_for_prompt.
  return view && main_route_is_text_only(read_agent_config_text(), *view);
}

ImagePrepassOutcome describe_images_for_prompt(const std::string& prompt,
                                               const VisionProgressCallback& progress,
                                               const PrepassDeps& deps) {
  ImagePrepassOutcome out;
  out.text = prompt;
  const std::string config = read_agent_config_text();
  auto view = providers::load_providers_view();
  // The prompt goes back untouched, mentions included, when the route takes images or the
  // providers cannot be loaded; ran stays false.
  if (!view || !main_route_is_text_only(config, *view)) return out;
  const auto mentioned = mentioned_images(prompt);
  std::string sanitized = strip_image_mentions(prompt).text;
  if (mentioned.empty()) {
    out.text = sanitized;
    return out;
  }
  // Only the first three mentions are described; the full list is still needed for the path list
  // and the omission note below.
  const std::vector<std::string> kept(
      mentioned.begin(), mentioned.begin() + std::min(mentioned.size(), kMaxPrepassImages));
  std::vector<std::string> results;

  if (deps.official_credentials_exist && deps.official_credentials_exist()) {
    // A placeholder: each branch below assigns the real reply or error.
    std::expected<std::string, std::string> reply = std::unexpected(std::string{});
    auto built = build_image_description_prompt(kept, std::nullopt);
    if (!built) {
      reply = std::unexpected(built.error());
    } else if (trim_unicode(*built).empty()) {
      reply = std::unexpected("prompt is empty");
    } else if (!deps.official) {
      reply = std::unexpected(
          "official aux unavailable: run `vorrel login` or set official API key in Settings → "
          "Account");
    } else {
      reply = deps.official(std::string(trim_unicode(*built)), progress);
    }
    if (reply) {
      logging::info(kLogTarget, fmt::format("official ACP vision ok chars={}", reply->size()));
      results.push_back(*reply);
    } else {
      logging::warn(kLogTarget, fmt::format("official vision failed: {}", reply.error()));
      results.push_back(fmt::format("[official vision failed: {}]", reply.error()));
    }
  }
  bool accepted = false;
  // Success is read from the text: the marker pushed above contains "failed", and that word is
  // what sends the images to the custom route. Rewording the marker would break the fallback.
  for (const auto& r : results) accepted = accepted || r.find("failed") == std::string::npos;

  if (!accepted) {
    // Drops the official marker, so that failure shows in the log but not in the prompt once the
    // custom route or the notice takes over.
    results.clear();
    auto route = resolve_custom_vision_route(config, *view);
    if (!route) {
      std::string list;
      for (std::size_t i = 0; i < mentioned.size(); ++i) list += (i ? "\n- " : "- ") + mentioned[i];
      results.push_back(fmt::format(
          "[Images not described — sign in with Vorrel (official aux) or set Model layers "
          "image_description. Paths:\n{}]",
          list));
    } else {
      // Each image stands alone: a failed one leaves its own block with the error and the loop
      // goes on. No progress is reported on this path. describe_custom is called without a test
      // for being set, so replacement deps must keep it callable.
      for (const auto& path : kept) {
        auto d = deps.describe_custom(path, *route);
        if (d) {
          logging::info(kLogTarget, fmt::format("host vision ok path={} chars={} via {}", path,
                                                d->size(), route->model));
          results.push_back(
              fmt::format("<image_description path=\"{}\">\n{}\n</image_description>", path, *d));
        } else {
          logging::warn(kLogTarget, fmt::format("host vision failed path={}: {}", path, d.error()));
          results.push_back(fmt::format(
              "<image_description path=\"{}\">\n[vision failed: {}]\n</image_description>", path,
              d.error()));
        }
      }
    }
  }
  // Five mentioned images give "2 more". The "cap 3" in the text is fixed wording and must be
  // changed together with kMaxPrepassImages.
  if (mentioned.size() > kMaxPrepassImages)
    results.push_back(fmt::format("[Note: {} more image(s) omitted from host vision (cap 3)]",
                                  mentioned.size() - kMaxPrepassImages));
  while (sanitized.ends_with('\n')) sanitized.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < results.size(); ++i) joined += (i ? "\n\n" : "") + results[i];
  // Descriptions come from a model and may themselves hold something that looks like an image
  // mention, so they are cleaned like the prompt.
  const std::string descriptions = sanitize_image_mentions(joined);

  // One result free of the three marker words is enough, so a mix of described and failed images
  // still counts as ok. The words must match the texts pushed above. The label then gives the
  // number of images tried, not the number described.
  for (const auto& r : results)
    out.ok = out.ok || (r.find("failed") == std::string::npos &&
                        r.find("not described") == std::string::npos &&
                        r.find("omitted") == std::string::npos);
  out.label = out.ok ? fmt::format("{} image(s)", kept.size()) : "unavailable";
  out.descriptions = core::text::truncate_chars(descriptions, kDescriptionsKept);

  std::string assembled =
      trim_unicode(sanitized).empty()
          ? descriptions
          : fmt::format(
                "{}\n\n[Host vision — image pixels were NOT sent to the main model. Use "
                "the descriptions below; do not claim you cannot see the image. Do NOT "
                "call vision_describe again unless a description block is missing or "
                "failed.]\n\n{}",
                sanitized, descriptions);
  // A second strip over the joined text, since a mention left in it would reach a main model that
  // cannot take images. If nothing readable remains, a short notice stands in so the prompt is not
  // blank.
  auto residual = strip_image_mentions(assembled);
  assembled = residual.text;
  if (!residual.paths.empty()) {
    logging::warn(kLogTarget, fmt::format("stripped {} residual image @path(s) before main prompt",
                                          residual.paths.size()));
    if (trim_unicode(assembled).empty())
      assembled = "[Image attached — description unavailable after sanitize.]";
  }
  out.text = sanitize_image_mentions(assembled);
  // Set only on this path, so callers can tell a finished pre-pass, even one with ok false, from
  // the early returns.
  out.ran = true;
  return out;
}

}  // namespace vorrel::models_aux
