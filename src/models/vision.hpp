#pragma once
// The image description pre-pass: on a text-only main route the images a prompt mentions are
// described by a model that can see them (the official auxiliary agent, else the custom model
// of the image description slot) and the descriptions go to the main model as text.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "providers/view.hpp"

namespace vorrel::models_aux {

inline constexpr std::uint64_t kMaxVisionImageBytes = 6'291'456;
inline constexpr std::size_t kMaxPrepassImages = 3;

struct VisionProgress {
  std::string detail;
  std::optional<std::string> path;
  std::string status;
};
// Called from any thread.
using VisionProgressCallback = std::function<void(const VisionProgress&)>;

struct CustomVisionRoute {
  std::string base_url;
  std::string model;
  std::string api_key;
  std::string api_backend;
};

std::optional<CustomVisionRoute> resolve_custom_vision_route(std::string_view config_text,
                                                             const providers::ProvidersView& view);
std::string vision_media_type(std::string_view path);
// Blocking: reads the file (only inside the allowed roots) and makes one HTTP request.
std::expected<std::string, std::string> describe_image_via_provider(std::string_view path,
                                                                    const CustomVisionRoute& route);

// The one check of an image path put into an agent prompt as "@path": refused when it holds a
// line break (it would add prompt lines of its own), is not a file, or lies (its links resolved)
// outside the allowed roots, since the agent reads it with its own credentials.
std::expected<void, std::string> check_prompt_image_path(const std::string& path);

// A prompt naming each path (each passing `check_prompt_image_path`) as an "@path" line.
std::expected<std::string, std::string> build_image_description_prompt(
    const std::vector<std::string>& paths, const std::optional<std::string>& question);

struct ImagePrepassOutcome {
  std::string text;
  std::string label;
  std::string descriptions;
  bool ran = false;
  bool ok = false;
};

// The official auxiliary agent's vision job: prompt, progress; the reply or an error text.
using OfficialVision = std::function<std::expected<std::string, std::string>(
    const std::string&, const VisionProgressCallback&)>;

struct PrepassDeps {
  // Nothing: official vision is unavailable and the custom route is tried at once.
  OfficialVision official;
  std::function<bool()> official_credentials_exist;
  std::function<std::expected<std::string, std::string>(std::string_view, const CustomVisionRoute&)>
      describe_custom = describe_image_via_provider;
};
PrepassDeps default_prepass_deps();

// Blocking; run it on the blocking pool. Never fails: problems become part of the text.
ImagePrepassOutcome describe_images_for_prompt(const std::string& prompt,
                                               const VisionProgressCallback& progress,
                                               const PrepassDeps& deps = default_prepass_deps());

// The send path's gate for the image card: the main route cannot take images.
bool image_notice_applies();

}  // namespace vorrel::models_aux
