/*
 * Finds the current version on a mirror and streams that build into a part file. resolve_version
 * returns the version together with the mirror that answered, and download tries this mirror
 * first, then the others, calling download_once up to twice for each. Every request URL and
 * redirect is tested against the configured mirrors. download_once hashes the bytes as it writes
 * them and leaves the digest in a file beside the part.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent_cli/cli_install_steps.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/logging.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"

// The installer's network side: the version pointer of the mirrors, the allow-list every URL and
// redirect must pass, and the streamed download with its running SHA-256.
namespace vorrel::cli_install {

namespace fs = std::filesystem;

namespace {

// Bytes between two progress events (256 KiB), which keeps small network chunks from flooding the
// listener.
constexpr std::uint64_t kProgressStep = 262'144;
// Assumed size (120 MiB) when the server sends no length; it only drives the percentage, never a
// check.
constexpr double kNominalSize = 125'829'120.0;

// The process whose download a part file ("vorrel-…-<pid>.part") holds.
std::optional<pid_t> part_owner(std::string_view name) {
  if (!name.starts_with("vorrel-") || !name.ends_with(".part")) return std::nullopt;
  name.remove_suffix(std::string_view(".part").size());
  // The last dash counts, because the version and the platform may hold dashes themselves:
  // vorrel-1.2.0-rc1-x-4711.part belongs to 4711.
  const auto dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto digits = name.substr(dash + 1);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The digits must be used up to the end, so 12x is refused. Zero is refused because kill would
  // take it as the caller's own process group.
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The part files of runs that were ended mid-download (the application killed or quit) are never
// finished by anyone; each is a whole build. Parts of processes still running are theirs.
void remove_parts_of_ended_runs(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = part_owner(it->path().filename().string());
    if (!owner || *owner == ::getpid()) continue;
    // Signal 0 only asks whether the process exists. Just ESRCH proves it gone; EPERM means that
    // it runs under another user, so its part stays.
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code st;
    // symlink_status doesn't follow links, so a link or directory with a matching name is left
    // alone.
    if (fs::is_regular_file(fs::symlink_status(it->path(), st))) detail::remove_quietly(it->path());
  }
}

// The version becomes part of a file name and of URLs: only a plain version token is accepted.
bool safe_version(std::string_view v) {
  // Dots are allowed one at a time, as in 1.2.0; a double dot could step out of a directory in a
  // path or URL.
  if (v.empty() || v.size() > 64 || v.find("..") != std::string_view::npos) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '+' || c == '_';
  });
}

}  // namespace

// Passes a URL that equals a base or continues it after a slash. The scheme test is case-sensitive
// and plain http is refused.
bool is_allowlisted_url(std::string_view url_in, const std::vector<std::string>& bases) {
  auto url = core::text::trim_unicode(url_in);
  if (!url.starts_with("https://")) return false;
  // An at sign can put user info before the real host and a double dot can climb above the base
  // path, so either one refuses the URL wherever it stands.
  if (url.find('@') != std::string_view::npos || url.find("..") != std::string_view::npos)
    return false;
  for (const auto& base : bases) {
    // The slash ends the match at a whole component: with a base ending in /cli, /cli/stable
    // passes and /cli-old/stable doesn't.
    if (url == base ||
        (url.starts_with(base) && url.size() > base.size() && url[base.size()] == '/'))
      return true;
  }
  return false;
}

std::string mirror_host(std::string_view url) {
  std::string_view rest = url;
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  // Without a slash find gives npos and the whole rest is returned; a port stays part of the
  // result.
  return std::string(rest.substr(0, rest.find('/')));
}

// Units are powers of 1,024: 1,536 bytes give "2 KB" and 1,572,864 give "1.5 MB". Rounding can
// show "1024 KB" just below the megabyte limit.
std::string format_size(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1'048'576) return fmt::format("{:.0f} KB", static_cast<double>(n) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / 1'048'576.0);
}

namespace detail {

core::http::Options http_options(const InstallConfig& config) {
  core::http::Options options;
  options.connect_timeout = std::chrono::seconds(20);
  // Covers the whole transfer, not one read, so a build that needs over ten minutes fails even
  // while data still flows.
  options.total_timeout = std::chrono::seconds(600);
  options.user_agent = config.user_agent;
  options.max_redirects = 10;
  options.ca_file = config.ca_file;
  options.proxy = proxy::client_proxy_url();
  return options;
}

std::optional<std::string> Installer::redirect_refusal(const std::string& url) const {
  if (!is_allowlisted_url(url, config.mirrors))
    return fmt::format("download redirected off allowlist: {}", url);
  return std::nullopt;
}

// Returns the base exactly as configured, which lets download recognise and skip it when it adds
// the other mirrors.
std::expected<std::pair<std::string, std::string>, std::string> Installer::resolve_version() {
  progress(
      {.phase = "resolving", .message = "Resolving latest Vorrel Build version…", .percent = 0.0});
  std::vector<std::string> errors;
  auto opts = options;
  opts.check_redirect = [this](const std::string& url) -> std::optional<std::string> {
    if (!is_allowlisted_url(url, config.mirrors))
      return fmt::format("version URL not on allowlist: {}", url);
    return std::nullopt;
  };
  for (const auto& base : config.mirrors) {
    for (int n = 1; n <= 2; ++n) {
      progress({.phase = "resolving",
                .message = fmt::format("Trying {} (attempt {}/2)…", mirror_host(base), n),
                .percent = 2.0,
                .mirror = base});
      auto url = strip_trailing_slash(base) + "/stable";
      std::string error;
      if (!is_allowlisted_url(url, config.mirrors)) {
        error = fmt::format("version URL not on allowlist: {}", url);
      } else if (auto r = core::http::get({.url = url}, opts); !r) {
        error = fmt::format("version probe {}: {}", url, r.error());
      } else if (r->status < 200 || r->status > 299) {
        error = fmt::format("version probe {}: HTTP {}", url, r->status_text());
      } else {
        auto nl = r->body.find('\n');
        // Only the first line counts. A body without a newline gives npos, and substr then takes
        // all of it.
        std::string_view line = std::string_view(r->body).substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        auto version = std::string(core::text::trim_unicode(line));
        // The first character must be a digit, so 1.2.0 passes while v1.2.0 or an HTML page
        // answered with status 200 is rejected.
        if (!version.empty() && version.front() >= '0' && version.front() <= '9' &&
            safe_version(version)) {
          logging::info(kLogTarget, fmt::format("cli_install: version {} via {}", version, base));
          return std::pair{version, base};
        }
        error = fmt::format("invalid version pointer from {}: {}", url, core::json_quoted(r->body));
      }
      errors.push_back(error);
      logging::warn(kLogTarget,
                    fmt::format("cli_install version fail base={} attempt={}: {}", base, n, error));
      // Pauses only between the two attempts at one mirror; after the second, the next mirror is
      // tried at once.
      if (n == 1) std::this_thread::sleep_for(config.version_pause);
    }
  }
  return std::unexpected(fmt::format("Could not resolve Vorrel Build version from any mirror. {}",
                                     errors.empty() ? "" : errors.back()));
}

// One download attempt into `part`; the base that served it on success.
std::expected<void, std::string> Installer::download_once(const std::string& url,
                                                          const std::string& base,
                                                          const std::string& version,
                                                          const fs::path& part) {
  // Clears what an earlier attempt left, so a failure before the file is opened can't leave old
  // bytes under this name.
  remove_quietly(part);
  int fd = -1;
  Sha256 sha;
  std::uint64_t count = 0, last_event = 0;
  std::optional<std::uint64_t> length;
  // The callbacks stop the transfer by returning false; the real cause is kept here and takes
  // precedence over the transfer's own error.
  std::string write_error;
  auto opts = options;
  opts.check_redirect = [this](const std::string& next) { return redirect_refusal(next); };
  opts.max_body = std::nullopt;  // written to the file as it comes, never held
  bool got_response = false;
  auto on_response = [&](const core::http::Response& r) {
    got_response = true;
    // fd stays at -1 here, which makes on_chunk discard the error page instead of saving it as a
    // build.
    if (r.status < 200 || r.status > 299) return true;  // reported below, body dropped
    length = r.content_length;
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      write_error = fmt::format("create {}: {}", part.string(), errno_text(errno));
      return false;
    }
    progress({.phase = "downloading",
              .message = fmt::format("Downloading from {}…", mirror_host(base)),
              .percent = 5.0,
              .bytes_downloaded = 0,
              .total_bytes = length,
              .mirror = base,
              .version = version});
    return true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    if (fd < 0) return true;
    sha.update(chunk);
    std::size_t done = 0;
    // write may take only part of a chunk, so the rest is offered again; a call interrupted by a
    // signal is repeated.
    while (done < chunk.size()) {
      auto w = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        write_error = fmt::format("write download: {}", errno_text(errno));
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    count += chunk.size();
    // The second test sends a final event for a short last step: with 500,000 bytes in chunks of
    // 100,000, events come at 300,000 and at 500,000.
    if (count - last_event >= kProgressStep || (length && count == *length)) {
      last_event = count;
      // The download fills the range from 5 to 90 percent: half of a known length gives 5 + 85 *
      // 0.5 = 47.5. Without a length the fraction is capped at 1, so a larger build stays at 90.
      double f = length && *length ? static_cast<double>(count) / static_cast<double>(*length)
                                   : std::min(static_cast<double>(count) / kNominalSize, 1.0);
      progress({.phase = "downloading",
                .message = length ? fmt::format("Downloading… {} / {}", format_size(count),
                                                format_size(*length))
                                  : fmt::format("Downloading… {}", format_size(count)),
                .percent = std::min(5.0 + 85.0 * f, 90.0),
                .bytes_downloaded = count,
                .total_bytes = length,
                .mirror = base,
                .version = version});
    }
    return true;
  };
  auto r = core::http::get_streaming({.url = url}, opts, on_response, on_chunk);
  auto close_fd = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  if (!r) {
    close_fd();
    if (!write_error.empty()) return std::unexpected(write_error);
    // Passed on without a prefix, so a refused redirect reads the same here as in the final URL
    // check below.
    if (r.error().starts_with("download redirected off allowlist: "))
      return std::unexpected(r.error());
    // Separates a request that never got an answer, where the URL helps, from a stream that broke
    // off later.
    if (!got_response) return std::unexpected(fmt::format("download {}: {}", url, r.error()));
    return std::unexpected(fmt::format("download stream: {}", r.error()));
  }
  if (r->status < 200 || r->status > 299) {
    close_fd();
    return std::unexpected(fmt::format("download {}: HTTP {}", url, r->status_text()));
  }
  if (!is_allowlisted_url(r->final_url, config.mirrors)) {
    close_fd();
    return std::unexpected(fmt::format("download redirected off allowlist: {}", r->final_url));
  }
  if (fd < 0) return std::unexpected(fmt::format("create {}: not created", part.string()));
  // Success is reported only after the data was flushed to disk; an interrupted flush is repeated
  // and other errors fail the attempt.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      auto e = errno_text(errno);
      close_fd();
      return std::unexpected(e);
    }
  }
  close_fd();
  if (count == 0) return std::unexpected("download produced empty file");
  // Catches a transfer that ended early or ran over; without a stated length only the empty file
  // is caught.
  if (length && count != *length)
    return std::unexpected(
        fmt::format("download size mismatch: got {}, expected {}", count, *length));
  // Replaces .part, so the digest sits beside the download under the same stem, process id
  // included.
  auto side = fs::path(part).replace_extension(".sha256");
  std::ofstream(side, std::ios::trunc) << sha.hex_digest();
  return {};
}

// On success the caller gets the part file, still under its temporary name, and the base without
// its trailing slash, ready for the checksum lookup.
std::expected<std::pair<fs::path, std::string>, std::string> Installer::download(
    const std::string& version, const std::string& first_base) {
  std::vector<std::string> bases{first_base};
  for (const auto& b : config.mirrors)
    if (b != first_base) bases.push_back(b);
  const auto dir = cli_probe::downloads_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  remove_parts_of_ended_runs(dir);
  const auto file = fmt::format("vorrel-{}-{}", version, config.platform);
  // The process id keeps two running installers off each other's file and lets a later run tell
  // whose part it is.
  const auto part = dir / fmt::format("{}-{}.part", file, ::getpid());
  std::vector<std::string> errors;
  for (const auto& base_raw : bases) {
    const auto base = strip_trailing_slash(base_raw);
    const auto url = base + "/" + file;
    for (int n = 1; n <= 2; ++n) {
      std::string error;
      if (!is_allowlisted_url(url, config.mirrors)) {
        error = fmt::format("skip non-allowlisted URL: {}", url);
        errors.push_back(error);
      } else {
        progress({.phase = "downloading",
                  .message = fmt::format("Mirror {} · attempt {}/2", mirror_host(base), n),
                  .percent = 5.0,
                  .mirror = base,
                  .version = version});
        auto r = download_once(url, base, version, part);
        if (r) return std::pair{part, base};
        error = r.error();
        logging::warn(kLogTarget, fmt::format("cli_install download fail url={}: {}", url, error));
        errors.push_back(error);
        // Removed after each failure, so that no incomplete build remains when all mirrors have
        // failed.
        remove_quietly(part);
      }
      if (n == 1) std::this_thread::sleep_for(config.download_pause);
    }
  }
  return std::unexpected(fmt::format("All mirrors failed. Last error: {}",
                                     errors.empty() ? "unknown" : errors.back()));
}

}  // namespace detail

}  // namespace vorrel::cli_install
