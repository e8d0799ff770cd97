#pragma once
// Signing in and out through the agent CLI's own `login` and `logout` subcommands, the pasted
// code handed to a waiting sign-in, cancelling it, and opening web pages in the browser.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/auth_file.hpp"

namespace vorrel::account {

using LoginResult = core::records::AccountLoginResult;

nlohmann::ordered_json login_result_to_json(const LoginResult& result);

std::string normalize_login_method(std::string_view method);
std::uint64_t login_timeout_secs();
std::optional<std::string> resolve_cli_path(const std::optional<std::string>& manual_cli_path);
// The argument when given (an empty one means automatic discovery), else the setting.
std::optional<std::string> choose_manual_cli_path(const std::optional<std::string>& argument);

// Scans the combined output for the first web address and the last code line.
void find_device_hints(std::string_view combined, std::optional<std::string>& url,
                       std::optional<std::string>& code);
// The message of a sign-in that ended without credentials.
std::string failed_login_message(bool exit_ok, std::string_view combined);

// Blocking: runs the CLI's sign-in to its end (signed in, failed, cancelled or timed out).
LoginResult cli_login(const std::optional<std::string>& manual_cli_path, const std::string& method);
std::expected<void, std::string> submit_login_code(std::string_view code);
void cancel_login();

// Blocking: signs the CLI out (removing the sign-in files itself when the CLI cannot) and reads
// the identity afterwards.
std::expected<CliProfile, std::string> cli_logout(
    const std::optional<std::string>& manual_cli_path);

// Hands an http(s) address to the platform's opener (`xdg-open`).
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace vorrel::account
