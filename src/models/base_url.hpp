#pragma once
// The pass that points every provider whose gateway needs stream cleaning at the current relay
// URL (the relay's port changes from run to run), keeping the real endpoint as its upstream.
#include <expected>
#include <string>
#include <string_view>

namespace vorrel::relay_stream_proxy {

// The new text, or the text unchanged when every such provider is already routed.
std::expected<std::string, std::string> repair_provider_base_urls_text(std::string_view text);
// True when the file was rewritten.
std::expected<bool, std::string> repair_provider_base_urls();

// Installs the relay's start and this pass where the providers code looks for them.
void install_relay_hooks();

}  // namespace vorrel::relay_stream_proxy
