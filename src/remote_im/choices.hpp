/*
 * Declares the functions that turn a typed answer into a binding or an id: each resolver matches
 * the text against a list its caller supplies, and a miss comes back as an error string.
 */
#pragma once
// What a typed answer ("2", "2.", "2、", a copied list line, a name, an id) chooses.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "remote_im/engine.hpp"

namespace vorrel::remote_im::engine {

std::expected<ScopeBinding, std::string> resolve_project_pick(
    const std::vector<ScopedProject>& projects, std::string_view text);
std::expected<ScopeBinding, std::string> resolve_session_pick(
    const ScopeBinding& current, const std::vector<ResumableSession>& sessions,
    std::string_view text);
// Value and error are both strings, so test the result before reading it.
std::expected<std::string, std::string> resolve_account_pick(
    std::string_view text, const std::vector<SavedAccountRef>& accounts);

ScopeBinding binding_for_resumed_session(const ScopeBinding& current,
                                         const ResumableSession& session);

}  // namespace vorrel::remote_im::engine
