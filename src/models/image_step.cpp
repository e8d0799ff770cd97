#include "models/image_step.hpp"

#include "models/models_aux.hpp"
#include "models/vision.hpp"

namespace vorrel::models_aux {

namespace {

bool passes_unchanged(const std::string& prompt) {
  const auto stripped = strip_image_mentions(prompt);
  return stripped.paths.empty() && stripped.text == prompt;
}

}  // namespace

session_manager::ImageServices image_services(core::Runtime& runtime) {
  session_manager::ImageServices image;
  image.notice_applies = [] { return image_notice_applies(); };
  // The card opens for the same mentions the pre-pass describes, inline ones included.
  image.rules.is_image_path = [](std::string_view path) { return is_image_path(path); };
  image.rules.extract_image_paths = [](std::string_view line) {
    return extract_image_paths(line).paths;
  };
  image.describe = [&runtime](std::string prompt, std::function<void(std::string)> progress)
      -> boost::asio::awaitable<session_manager::ImageDescription> {
    // A prompt that names no image and that the pre-pass would not reword goes as it is,
    // whatever the route: neither the agent's config nor the providers are read for it.
    if (passes_unchanged(prompt)) co_return session_manager::ImageDescription{prompt, "", true};
    // Named, and started outside the co_await: g++ 12 frees a by-value argument of a call
    // inside a co_await expression twice.
    auto job = [prompt = std::move(prompt), progress = std::move(progress)] {
      VisionProgressCallback report;
      if (progress) report = [&progress](const VisionProgress& p) { progress(p.detail); };
      return describe_images_for_prompt(prompt, report);
    };
    auto on_pool = runtime.run_blocking(std::move(job));
    auto outcome = co_await std::move(on_pool);
    // A prompt the pre-pass did not touch does not close its card as failed.
    co_return session_manager::ImageDescription{outcome.text, outcome.descriptions,
                                                outcome.ok || !outcome.ran};
  };
  return image;
}

}  // namespace vorrel::models_aux
