#pragma once
// The rules text a local agent is spawned with: the session's extra rules, the active custom
// provider's append prompt, the path-citation rules and, when injected, the official-aux guide.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session_manager/connect/provider_routes.hpp"

namespace vorrel::session_manager::connect {

std::string_view path_citation_rules();
std::string_view official_aux_guide();

// Blocks joined with "\n\n": extra rules (trimmed, when non-blank), the provider's append prompt,
// the path-citation rules (always), the official-aux guide (when injection is ready). The first
// form reads the routes now and asks `official_aux_inject_ready` (unset: not ready).
std::string compose_session_rules(const std::optional<std::string>& extra_rules,
                                  const std::function<bool()>& official_aux_inject_ready);
std::string compose_session_rules(const std::optional<std::string>& extra_rules,
                                  const ProviderRoutes& routes, bool official_aux_ready);
// For an agent on an SSH host: the trimmed extra rules, nothing when blank.
std::optional<std::string> remote_session_rules(const std::optional<std::string>& extra_rules);

}  // namespace vorrel::session_manager::connect
