/*
 * Reads the agent's `initialize` answer for lists of extension methods and turns them into a
 * three-way rewind verdict; separately, it recognises error text that reports a missing method.
 * The detection walks a fixed set of JSON paths and passes the listed elements to a matcher that
 * takes plain strings and objects alike. No state is kept between calls.
 */
#include "acp_client/extensions.hpp"

#include "acp_client/protocol/loose.hpp"
#include "acp_client/text_util.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client {

std::string_view rewind_support_name(RewindSupport value) {
  switch (value) {
    case RewindSupport::Unsupported:
      return "Unsupported";
    case RewindSupport::Supported:
      return "Supported";
    case RewindSupport::Unknown:
      break;
  }
  return "Unknown";
}

namespace {

// A method the agent lists as an object: its name in any of the spellings agents use.
struct MethodWire {
  protocol::Loose<std::string> name;
  static constexpr auto fields() {
    return std::tuple{
        core::records::also(core::records::omitted_field("method", &MethodWire::name), "name id")};
  }
};

bool is_rewind_method(const Json& element) {
  std::optional<std::string> name;
  if (element.is_string())
    name = element.get<std::string>();
  else if (element.is_object())
    name = protocol::loose_value(protocol::read_loose<MethodWire>(element).name);
  if (!name) return false;
  auto lower = core::text::ascii_lower(*name);
  // The first two are substring tests, so a prefixed "_zentari/rewind/execute" matches; the bare
  // word must be the whole name, so "rewind_history" does not.
  return lower.find("rewind/execute") != std::string::npos ||
         lower.find("zentari/rewind") != std::string::npos || lower == "rewind";
}

}  // namespace

RewindSupport detect_rewind_support(const Json& result) {
  auto answer = RewindSupport::Unknown;
  for (const char* pointer :
       {"/_meta/extMethods", "/_meta/rpcMethods", "/_meta/methods", "/agentCapabilities/extMethods",
        "/agentCapabilities/_meta/extMethods", "/capabilities/extMethods"}) {
    const Json* list = at_pointer(result, pointer);
    if (!list || !list->is_array()) continue;
    // An array at any of the paths, even an empty one, turns Unknown into Unsupported; later paths
    // are still searched, since a match there makes it Supported.
    answer = RewindSupport::Unsupported;
    for (const auto& element : *list)
      if (is_rewind_method(element)) return RewindSupport::Supported;
  }
  return answer;
}

bool is_method_not_found(std::string_view error_text) {
  auto lower = core::text::ascii_lower(error_text);
  // The markers must stay in lower case, because they are sought in lowered text; -32601 is
  // JSON-RPC's code for an unknown method.
  for (std::string_view marker : {"method not found", "-32601", "unknown method",
                                  "unknown ext_method", "method not supported"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace vorrel::acp_client
