#include "pty_host/ssh_errors.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/text.hpp"

namespace vorrel::pty_host {

namespace {

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) {
    return haystack.find(n) != std::string_view::npos;
  });
}

// Trimmed, with ssh's CR LF line ends as LF, bounded so that a runaway output stays small.
std::string whole_text(std::string_view err) {
  constexpr std::size_t kMaxChars = 8192;
  std::string text;
  for (char c : core::text::trim_unicode(err))
    if (c != '\r') text += c;
  const auto cut = core::text::truncate_chars(text, kMaxChars);
  return cut.size() == text.size() ? text : cut + "\u2026";
}

}  // namespace

std::string clip_text(std::string_view text) {
  constexpr std::size_t kMaxChars = 240;
  const auto trimmed = core::text::trim_unicode(text);
  const auto cut = core::text::truncate_chars(trimmed, kMaxChars);
  if (cut.size() == trimmed.size()) return cut;
  return cut + "\u2026";
}

std::string_view kind_code(SshErrorKind kind) {
  switch (kind) {
    case SshErrorKind::HostKey:
      return "host_key";
    case SshErrorKind::Auth:
      return "auth";
    case SshErrorKind::Timeout:
      return "timeout";
    case SshErrorKind::Connect:
      return "connect";
    case SshErrorKind::Other:
      break;
  }
  return "other";
}

SshError classify_ssh_error(std::string_view err) {
  const auto lower = core::text::ascii_lower(err);
  // The user acts on a host-key complaint: its fingerprint and the fix ssh names come after
  // the first lines, so it is kept whole.
  if (contains_any(lower, {"host key", "known_hosts", "authenticity of host"}))
    return {SshErrorKind::HostKey, whole_text(err)};
  const auto message = clip_text(err);
  if (contains_any(lower, {"permission denied"})) return {SshErrorKind::Auth, message};
  if (contains_any(lower, {"timed out", "timeout"})) return {SshErrorKind::Timeout, message};
  if (contains_any(lower, {"could not resolve", "name or service not known",
                           "nodename nor servname", "connection refused", "connection reset"}))
    return {SshErrorKind::Connect, message};
  if (message.empty()) return {SshErrorKind::Other, "SSH failed with no stderr"};
  return {SshErrorKind::Other, message};
}

bool host_key_changed(std::string_view err) {
  const auto lower = core::text::ascii_lower(err);
  return contains_any(lower, {"identification has changed", "host key for"}) &&
         lower.find("has changed") != std::string::npos;
}

}  // namespace vorrel::pty_host
