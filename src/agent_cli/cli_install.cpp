/*
 * Carries one install from the published version to working links: find the version, download it,
 * hash it, settle its checksum, run it once, move it into the downloads directory, record it and
 * switch the two links. Each step needs the result of the one before, and an error ends the run,
 * except that a failed record is only logged. The links come last, so a download refused earlier
 * leaves the existing ones as they were. The steps share files on disk, which is why
 * install_cli_latest holds a process-wide lock for the whole run.
 */
#include "agent_cli/cli_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "agent_cli/cli_install_steps.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "store/store_lock.hpp"

namespace vorrel::cli_install {

namespace fs = std::filesystem;

namespace {

// Smallest size in bytes that is worth running: 1023 is refused as too small, 1024 goes on to the
// probe.
constexpr std::uint64_t kMinBinary = 1024;

}  // namespace

namespace detail {

std::string strip_trailing_slash(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string errno_text(int e) {
  return store_lock::os_error_text(e);
}

// The error code overload keeps this from throwing, and the result is ignored because callers use
// it for cleanup where a missing file is fine.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Runs `--version` of the downloaded build under a time limit; its first output line.
std::expected<std::string, std::string> Installer::probe_binary(const fs::path& part) {
  struct stat st {};
  if (::stat(part.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("not a file: {}", part.string()));
  std::error_code ec;
  auto size = fs::file_size(part, ec);
  if (ec) return std::unexpected(fmt::format("stat {}: {}", part.string(), ec.message()));
  if (size < kMinBinary)
    return std::unexpected(
        fmt::format("downloaded file too small ({} bytes): {}", size, part.string()));
  // The execute bits must be set before the run below; replace sets the mode to exactly 0755,
  // whatever the download left.
  fs::permissions(part, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return std::unexpected(ec.message());
  auto run = core::process::run(
      {.program = part.string(), .args = {"--version"}},
      {.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(config.probe_limit),
       .max_output_bytes = cli_probe::kVersionOutputMaxBytes});
  if (!run) return std::unexpected(fmt::format("failed to run downloaded binary: {}", run.error()));
  if (run->timed_out)
    return std::unexpected(
        fmt::format("downloaded binary --version timed out after {}s", config.probe_limit.count()));
  if (!run->success())
    return std::unexpected(
        fmt::format("downloaded binary --version failed: {}", core::text::trim(run->err)));
  // Exit status 0 is not enough: a build that prints no usable first line is refused as well.
  auto line = cli_probe::clean_output_line(run->out);
  if (line.empty()) return std::unexpected("downloaded binary returned empty --version");
  return line;
}

std::expected<CliInstallResult, std::string> Installer::run() {
  auto resolved = resolve_version();
  if (!resolved) return std::unexpected(resolved.error());
  const auto& [version, pointer_base] = *resolved;
  progress({.phase = "downloading",
            .message = fmt::format("Found Vorrel Build v{}", version),
            .percent = 4.0,
            .mirror = pointer_base,
            .version = version});
  // The download starts from the mirror that gave the version but may end at another, so the later
  // steps use the returned base and not pointer_base.
  auto downloaded = download(version, pointer_base);
  if (!downloaded) return std::unexpected(downloaded.error());
  const auto& [part, base] = *downloaded;
  const auto file = fmt::format("vorrel-{}-{}", version, config.platform);
  // Only the last extension is replaced, so a part named x.part has its side file at x.sha256.
  const auto side = fs::path(part).replace_extension(".sha256");
  // Used for refusals up to and including the probe, so that a rejected download does not stay on
  // disk.
  auto fail = [&](std::string error) -> std::unexpected<std::string> {
    remove_quietly(part);
    return std::unexpected(std::move(error));
  };

  auto hash = sha256_file(part);
  if (hash.empty()) {
    // When hashing gives nothing, the digest is read from the side file. A missing side file reads
    // as empty text, which the length check below turns into an error.
    std::ifstream in(side);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    hash = std::string(core::text::trim_unicode(text));
  }
  // A SHA-256 digest has 32 bytes, written as 64 hex digits.
  if (hash.size() != 64) return fail("failed to compute SHA-256 of downloaded CLI binary");

  progress(
      {.phase = "verifying",
       .message = fmt::format("SHA-256 {}… — checking published checksum…", hash.substr(0, 12)),
       .percent = 91.0,
       .mirror = base,
       .version = version,
       .sha256 = hash});
  // Three outcomes: an error refuses the install, true means a published checksum matched, and
  // false lets the install go on marked as unverified.
  auto decided = decide_checksum(base, version, file, hash);
  if (!decided) return fail(decided.error());
  const bool verified = *decided;

  // Only now, with the checksum decided, may the download run.
  progress({.phase = "verifying",
            .message = verified ? "Checksum OK — verifying binary…" : "Verifying binary…",
            .percent = 92.0,
            .mirror = base,
            .version = version,
            .sha256 = hash});
  auto probed = probe_binary(part);
  if (!probed) return fail(probed.error());

  progress({.phase = "linking",
            .message = "Installing to ~/.vorrel/bin…",
            .percent = 96.0,
            .mirror = base,
            .version = version,
            .sha256 = hash});
  const auto downloads = cli_probe::downloads_dir();
  const auto bin = platform::paths::home_dir() / ".vorrel" / "bin";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  // The second directory is tried only if the first succeeded, so the one check below reports
  // whichever failed. Directories that already exist are no error.
  if (!ec) fs::create_directories(bin, ec);
  if (ec) return std::unexpected(ec.message());
  const auto final_path = downloads / file;
  if (final_path != part) {
    fs::rename(part, final_path, ec);  // atomic over an older copy of the same build
    if (ec) {
      // A rename cannot cross file systems, so the fallback copies the file over any older one and
      // then removes the part.
      std::error_code copy_ec;
      fs::copy_file(part, final_path, fs::copy_options::overwrite_existing, copy_ec);
      if (copy_ec) return std::unexpected(fmt::format("place binary: {}", copy_ec.message()));
      remove_quietly(part);
    }
  }
  // Recorded before resolve_cli runs below, because CLI resolution consults this list. A failure
  // is only logged, since the binary is already in place.
  if (auto recorded = record_download(final_path, hash, verified); !recorded)
    logging::warn(kLogTarget,
                  fmt::format("cli_install: could not record download: {}", recorded.error()));
  const fs::path target =
      downloads.parent_path() == bin.parent_path() ? fs::path("../downloads") / file : final_path;
  if (auto r = replace_symlink(bin / "vorrel", target); !r)
    return std::unexpected(fmt::format("symlink vorrel: {}", r.error()));
  // The links are switched one at a time: an error here leaves vorrel already pointing at the new
  // build.
  if (auto r = replace_symlink(bin / "agent", target); !r)
    return std::unexpected(fmt::format("symlink agent: {}", r.error()));
  remove_quietly(side);

  auto resolved_cli = cli_probe::resolve_cli((bin / "vorrel").string());
  CliInstallResult result;
  // If resolution finds no path or version, the answer falls back to the new link and to the line
  // the probe read.
  result.path = resolved_cli.path ? *resolved_cli.path : (bin / "vorrel").string();
  result.version =
      resolved_cli.version ? resolved_cli.version : std::optional<std::string>(*probed);
  result.mirror_used = base;
  result.message = "Vorrel Build installed";
  result.sha256 = hash;
  result.checksum_verified = verified;
  progress({.phase = "done",
            .message = fmt::format("Installed {} (sha256 {})", result.version.value_or(""),
                                   hash.substr(0, 12)),
            .percent = 100.0,
            .mirror = base,
            .version = result.version,
            .sha256 = hash});
  return result;
}
}  // namespace detail

using detail::remove_quietly;
using detail::strip_trailing_slash;

// Chosen at compile time, so it names the system this program was built for. It is the last part
// of the build's file name, as in vorrel-1.2.3-linux-x86_64.
std::string platform_word() {
#if defined(__APPLE__)
  std::string os = "macos";
#elif defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + "-x86_64";
#elif defined(__aarch64__)
  return os + "-aarch64";
#else
  return os + "-unknown";
#endif
}

InstallConfig default_config() {
  InstallConfig config;
  auto bucket = core::text::env_utf8("VORREL_CLI_ARTIFACT_BUCKET_BASE");
  auto site = core::text::env_utf8("VORREL_CLI_DOWNLOAD_SITE_BASE");
  config.mirrors = {strip_trailing_slash(bucket ? *bucket : ARTIFACT_BUCKET_BASE),
                    strip_trailing_slash(site ? *site : DOWNLOAD_SITE_BASE)};
  config.platform = platform_word();
  // An empty variable counts as unset, leaving ca_file without a value.
  if (auto ca = core::text::env_utf8("VORREL_CLI_CA_FILE"); ca && !ca->empty())
    config.ca_file = *ca;
  config.user_agent = fmt::format("VorrelApp/{}", VORREL_APP_VERSION);
  return config;
}

// Built from the constants and not from the environment, so replaced mirrors do not change the
// instructions shown.
core::records::CliInstallCommands install_commands() {
  return {.primary = fmt::format("curl -fsSL {} | bash", INSTALL_SCRIPT_URL),
          .shell = "bash",
          .docs_url = std::string(CLI_DOCS_URL),
          .mirrors = {std::string(ARTIFACT_BUCKET_BASE), std::string(DOWNLOAD_SITE_BASE)}};
}

// Case and surrounding white space do not matter: " TRUE " is on, while "0", other words and an
// unset variable are off.
bool env_flag(const char* name) {
  auto v = core::text::env_utf8(name);
  if (!v) return false;
  auto t = core::text::ascii_lower(core::text::trim_unicode(*v));
  return t == "1" || t == "true" || t == "yes" || t == "on";
}

std::expected<void, std::string> replace_symlink(const fs::path& link, const fs::path& target) {
  auto temp = link.parent_path() / fmt::format(".{}.tmp-{}", link.filename().string(), ::getpid());
  // create_symlink fails on an existing name, so a leftover from an earlier process with the same
  // pid has to go first. The temporary link sits beside the final one, which keeps the rename
  // within one directory and therefore atomic.
  remove_quietly(temp);
  std::error_code ec;
  fs::create_symlink(target, temp, ec);
  if (ec) return std::unexpected(ec.message());
  fs::rename(temp, link, ec);
  if (ec) {
    remove_quietly(temp);
    return std::unexpected(ec.message());
  }
  return {};
}

// The caller must keep the returned lock, since dropping it lets the next install start at once.
// The mutex is recursive, so a nested call on the same thread does not deadlock.
std::unique_lock<std::recursive_mutex> exclusive_install() {
  static std::recursive_mutex running;
  return std::unique_lock(running);
}

std::expected<CliInstallResult, std::string> install_cli_latest(const ProgressSink& emit,
                                                                bool allow_unverified,
                                                                const InstallConfig& config) {
  const auto one_at_a_time = exclusive_install();
  // The installer holds references to emit and config; both outlive it because the run finishes
  // inside this call.
  detail::Installer installer{emit, allow_unverified, config};
  return installer.run();
}

}  // namespace vorrel::cli_install
