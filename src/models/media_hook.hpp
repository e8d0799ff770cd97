#pragma once
// The PreToolUse hook that keeps the agent from its own image and video tools (and, on a
// text-only main model, from reading image files) while the main route is a custom provider.
#include <expected>
#include <string>
#include <string_view>

namespace vorrel::official_aux {

inline constexpr std::string_view kLogTarget = "official_aux";
inline constexpr std::string_view kHookConfigName = "vorrel-app-block-native-imagine.json";
inline constexpr std::string_view kHookScriptName = "vorrel-app-block-native-imagine.sh";

std::string native_media_hook_json();
std::string native_media_hook_script(bool block_image_reads);

// `inject_ready`: official-aux injection is on, a custom route is active and official
// credentials exist (the extensions area decides; it is passed in).
std::expected<void, std::string> sync_native_media_block_hook(std::string_view session_data_mode,
                                                              bool inject_ready);

}  // namespace vorrel::official_aux
