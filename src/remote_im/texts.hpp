#pragma once
// The engine's reply texts. Two-language texts are English exactly for "en" and simplified
// Chinese for every other code; three texts come in all fifteen interface languages.
#include <string>
#include <string_view>

#include "remote_im/error_class.hpp"

namespace vorrel::remote_im {

// The reply language code of the current settings ("de", "en", … "zh-TW").
std::string reply_locale();

namespace engine {

// `en` when the code is exactly "en", else `zh`.
std::string_view pick(std::string_view code, std::string_view en, std::string_view zh);

std::string_view stop_reply_text(std::string_view code, bool nothing_in_flight);
std::string_view no_available_project_text(std::string_view code);

// The honest text of a failed agent turn.
std::string agent_error_text(std::string_view code, bridge::ErrorClass kind,
                             std::string_view error);

}  // namespace engine
}  // namespace vorrel::remote_im
