#include "agent_cli/cli_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "agent_cli/cli_probe.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/logging.hpp"
#include "platform/proxy.hpp"
#include "store/atomic.hpp"
#include "store/store_lock.hpp"

namespace vorrel::cli_install {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMinBinary = 1024;
constexpr std::uint64_t kProgressStep = 262'144;
constexpr double kNominalSize = 125'829'120.0;

std::string strip_trailing_slash(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string hex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void update(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
  std::string hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return hex(md, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string quoted_literal(std::string_view body) {
  return nlohmann::json(std::string(body)).dump();
}

std::string errno_text(int e) {
  return store_lock::os_error_text(e);
}

// The version becomes part of a file name and of URLs: only a plain version token is accepted.
bool safe_version(std::string_view v) {
  if (v.empty() || v.size() > 64 || v.find("..") != std::string_view::npos) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '+' || c == '_';
  });
}

core::http::Options http_options(const InstallConfig& config) {
  core::http::Options options;
  options.connect_timeout = std::chrono::seconds(20);
  options.total_timeout = std::chrono::seconds(600);
  options.user_agent = config.user_agent;
  options.max_redirects = 10;
  options.ca_file = config.ca_file;
  options.proxy = proxy::client_proxy_url();
  return options;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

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
  if (auto ca = core::text::env_utf8("VORREL_CLI_CA_FILE"); ca && !ca->empty())
    config.ca_file = *ca;
  config.user_agent = std::string("VorrelApp/") + VORREL_APP_VERSION;
  return config;
}

nlohmann::ordered_json to_json(const CliInstallProgress& p) {
  nlohmann::ordered_json j;
  j["phase"] = p.phase;
  j["message"] = p.message;
  if (p.percent) j["percent"] = *p.percent;
  if (p.bytes_downloaded) j["bytesDownloaded"] = *p.bytes_downloaded;
  if (p.total_bytes) j["totalBytes"] = *p.total_bytes;
  if (p.mirror) j["mirror"] = *p.mirror;
  if (p.version) j["version"] = *p.version;
  if (p.sha256) j["sha256"] = *p.sha256;
  return j;
}

nlohmann::ordered_json to_json(const CliInstallResult& r) {
  const auto opt = [](const auto& v) { return core::json::or_null(v); };
  nlohmann::ordered_json j;
  j["ok"] = r.ok;
  j["path"] = opt(r.path);
  j["version"] = opt(r.version);
  j["mirrorUsed"] = opt(r.mirror_used);
  j["message"] = r.message;
  if (r.sha256) j["sha256"] = *r.sha256;
  if (r.checksum_verified) j["checksumVerified"] = *r.checksum_verified;
  return j;
}

bool is_allowlisted_url(std::string_view url_in, const std::vector<std::string>& bases) {
  auto url = cli_probe::trim_unicode(url_in);
  if (!url.starts_with("https://")) return false;
  if (url.find('@') != std::string_view::npos || url.find("..") != std::string_view::npos)
    return false;
  for (const auto& base : bases) {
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
  return std::string(rest.substr(0, rest.find('/')));
}

bool env_flag(const char* name) {
  auto v = core::text::env_utf8(name);
  if (!v) return false;
  auto t = core::text::ascii_lower(cli_probe::trim_unicode(*v));
  return t == "1" || t == "true" || t == "yes" || t == "on";
}

std::string format_size(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1'048'576) return fmt::format("{:.0f} KB", static_cast<double>(n) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / 1'048'576.0);
}

std::optional<std::string> find_checksum(std::string_view body, std::string_view file) {
  std::istringstream lines{std::string(body)};
  for (std::string raw; std::getline(lines, raw);) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    auto line = cli_probe::trim_unicode(raw);
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words{std::string(line)};
    std::string hash, name;
    words >> hash >> name;
    if (hash.size() != 64 || !std::all_of(hash.begin(), hash.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        }))
      continue;
    if (!name.empty()) {
      auto n = std::string_view(name);
      while (!n.empty() && n.front() == '*') n.remove_prefix(1);
      bool matches =
          n == file ||
          (n.ends_with(file) && (n.size() == file.size() || n[n.size() - file.size() - 1] == '/'));
      if (!matches) continue;
    }
    return core::text::ascii_lower(hash);
  }
  return std::nullopt;
}

std::string sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Sha256 sha;
  std::vector<char> block(65'536);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0)
      sha.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return {};
  return sha.hex_digest();
}

std::expected<void, std::string> record_download(const fs::path& file, const std::string& sha256,
                                                 bool verified) {
  const auto manifest = cli_probe::verified_downloads_path();
  auto guard = store_lock::acquire(manifest);
  if (!guard) return std::unexpected(guard.error());
  nlohmann::json j = nlohmann::json::object();
  {
    std::ifstream in(manifest, std::ios::binary);
    if (in) {
      std::stringstream buffer;
      buffer << in.rdbuf();
      if (auto parsed = core::json::parse(buffer.str()); parsed && parsed->is_object()) j = *parsed;
    }
  }
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(ec.message());
  j[file.filename().string()] = {{"sha256", sha256}, {"size", size}, {"verified", verified}};
  return store::atomic_write(manifest, core::json::pretty(j));
}

std::expected<void, std::string> replace_symlink(const fs::path& link, const fs::path& target) {
  auto temp = link.parent_path() / fmt::format(".{}.tmp-{}", link.filename().string(), ::getpid());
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

namespace {

struct Installer {
  const ProgressSink& emit;
  bool allow_unverified;
  const InstallConfig& config;
  core::http::Options options = http_options(config);

  void progress(CliInstallProgress p) const {
    if (emit) emit(p);
  }

  std::optional<std::string> redirect_refusal(const std::string& url) const {
    if (!is_allowlisted_url(url, config.mirrors))
      return fmt::format("download redirected off allowlist: {}", url);
    return std::nullopt;
  }

  std::expected<std::pair<std::string, std::string>, std::string> resolve_version() {
    progress({.phase = "resolving",
              .message = "Resolving latest Vorrel Build version…",
              .percent = 0.0});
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
          std::string_view line = std::string_view(r->body).substr(0, nl);
          if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
          auto version = std::string(cli_probe::trim_unicode(line));
          if (!version.empty() && version.front() >= '0' && version.front() <= '9' &&
              safe_version(version)) {
            logging::info(kLogTarget, fmt::format("cli_install: version {} via {}", version, base));
            return std::pair{version, base};
          }
          error = fmt::format("invalid version pointer from {}: {}", url, quoted_literal(r->body));
        }
        errors.push_back(error);
        logging::warn(kLogTarget, fmt::format("cli_install version fail base={} attempt={}: {}",
                                              base, n, error));
        if (n == 1) std::this_thread::sleep_for(config.version_pause);
      }
    }
    return std::unexpected(fmt::format("Could not resolve Vorrel Build version from any mirror. {}",
                                       errors.empty() ? "" : errors.back()));
  }

  // One download attempt into `part`; the base that served it on success.
  std::expected<void, std::string> download_once(const std::string& url, const std::string& base,
                                                 const std::string& version, const fs::path& part) {
    remove_quietly(part);
    int fd = -1;
    Sha256 sha;
    std::uint64_t count = 0, last_event = 0;
    std::optional<std::uint64_t> length;
    std::string write_error;
    auto opts = options;
    opts.check_redirect = [this](const std::string& next) { return redirect_refusal(next); };
    bool got_response = false;
    auto on_response = [&](const core::http::Response& r) {
      got_response = true;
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
      if (count - last_event >= kProgressStep || (length && count == *length)) {
        last_event = count;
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
      if (r.error().starts_with("download redirected off allowlist: "))
        return std::unexpected(r.error());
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
    while (::fsync(fd) != 0) {
      if (errno != EINTR) {
        auto e = errno_text(errno);
        close_fd();
        return std::unexpected(e);
      }
    }
    close_fd();
    if (count == 0) return std::unexpected("download produced empty file");
    if (length && count != *length)
      return std::unexpected(
          fmt::format("download size mismatch: got {}, expected {}", count, *length));
    auto side = fs::path(part).replace_extension(".sha256");
    std::ofstream(side, std::ios::trunc) << sha.hex_digest();
    return {};
  }

  std::expected<std::pair<fs::path, std::string>, std::string> download(
      const std::string& version, const std::string& first_base) {
    std::vector<std::string> bases{first_base};
    for (const auto& b : config.mirrors)
      if (b != first_base) bases.push_back(b);
    const auto dir = cli_probe::downloads_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    const auto file = fmt::format("vorrel-{}-{}", version, config.platform);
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
          logging::warn(kLogTarget,
                        fmt::format("cli_install download fail url={}: {}", url, error));
          errors.push_back(error);
          remove_quietly(part);
        }
        if (n == 1) std::this_thread::sleep_for(config.download_pause);
      }
    }
    return std::unexpected(fmt::format("All mirrors failed. Last error: {}",
                                       errors.empty() ? "unknown" : errors.back()));
  }

  std::optional<std::string> published_checksum(const std::string& base, const std::string& version,
                                                const std::string& file) {
    const auto b = strip_trailing_slash(base);
    const std::string urls[] = {
        fmt::format("{}/{}.sha256", b, file),
        fmt::format("{}/{}.sha256sum", b, file),
        fmt::format("{}/SHA256SUMS", b),
        fmt::format("{}/checksums.txt", b),
        fmt::format("{}/vorrel-{}-{}.sha256", b, version, config.platform),
        fmt::format("{}/{}/SHA256SUMS", b, version),
    };
    auto opts = options;
    opts.check_redirect = [this](const std::string& next) -> std::optional<std::string> {
      if (!is_allowlisted_url(next, config.mirrors)) return "checksum redirected off allowlist";
      return std::nullopt;
    };
    for (const auto& url : urls) {
      if (!is_allowlisted_url(url, config.mirrors)) continue;
      auto r = core::http::get({.url = url}, opts);
      if (!r || r->status < 200 || r->status > 299) continue;
      if (auto sum = find_checksum(r->body, file)) {
        logging::info(kLogTarget, fmt::format("cli_install: checksum for {} from {}", file, url));
        return sum;
      }
    }
    return std::nullopt;
  }

  // Runs `--version` of the downloaded build under a time limit; its first output line.
  std::expected<std::string, std::string> probe_binary(const fs::path& part) {
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return std::unexpected(fmt::format("not a file: {}", part.string()));
    std::error_code ec;
    auto size = fs::file_size(part, ec);
    if (ec) return std::unexpected(fmt::format("stat {}: {}", part.string(), ec.message()));
    if (size < kMinBinary)
      return std::unexpected(
          fmt::format("downloaded file too small ({} bytes): {}", size, part.string()));
    fs::permissions(part, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) return std::unexpected(ec.message());
    auto run = core::process::run(
        {.program = part.string(), .args = {"--version"}},
        {.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(config.probe_limit)});
    if (!run)
      return std::unexpected(fmt::format("failed to run downloaded binary: {}", run.error()));
    if (run->timed_out)
      return std::unexpected(fmt::format("downloaded binary --version timed out after {}s",
                                         config.probe_limit.count()));
    if (!run->success())
      return std::unexpected(
          fmt::format("downloaded binary --version failed: {}", core::text::trim(run->err)));
    auto nl = run->out.find('\n');
    auto line = std::string(cli_probe::trim_unicode(std::string_view(run->out).substr(0, nl)));
    if (line.empty()) return std::unexpected("downloaded binary returned empty --version");
    return line;
  }

  std::expected<CliInstallResult, std::string> run() {
    auto resolved = resolve_version();
    if (!resolved) return std::unexpected(resolved.error());
    const auto& [version, pointer_base] = *resolved;
    progress({.phase = "downloading",
              .message = fmt::format("Found Vorrel Build v{}", version),
              .percent = 4.0,
              .mirror = pointer_base,
              .version = version});
    auto downloaded = download(version, pointer_base);
    if (!downloaded) return std::unexpected(downloaded.error());
    const auto& [part, base] = *downloaded;
    const auto file = fmt::format("vorrel-{}-{}", version, config.platform);
    const auto side = fs::path(part).replace_extension(".sha256");
    auto fail = [&](std::string error) -> std::unexpected<std::string> {
      remove_quietly(part);
      return std::unexpected(std::move(error));
    };

    auto hash = sha256_file(part);
    if (hash.empty()) {
      std::ifstream in(side);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      hash = std::string(cli_probe::trim_unicode(text));
    }
    if (hash.size() != 64) return fail("failed to compute SHA-256 of downloaded CLI binary");

    progress(
        {.phase = "verifying",
         .message = fmt::format("SHA-256 {}… — checking published checksum…", hash.substr(0, 12)),
         .percent = 91.0,
         .mirror = base,
         .version = version,
         .sha256 = hash});
    bool verified = false;
    if (auto published = published_checksum(base, version, file)) {
      if (*published != hash)
        return fail(
            fmt::format("SHA-256 mismatch for {}: got {}, expected {}", file, hash, *published));
      logging::info(kLogTarget,
                    fmt::format("cli_install: published checksum matched for {}", file));
      verified = true;
    } else if (!(allow_unverified || env_flag("VORREL_CLI_ALLOW_UNVERIFIED"))) {
      return fail(
          fmt::format("No published SHA-256 for {}. Refusing install. Enable “Allow unverified CLI "
                      "install” in Settings → "
                      "Runtime, or set VORREL_CLI_ALLOW_UNVERIFIED=1. hash={}",
                      file, hash));
    } else {
      logging::warn(
          kLogTarget,
          fmt::format(
              "cli_install: no published checksum for {}; continuing with allowlist + binary probe "
              "(unverified, explicitly allowed, hash={})",
              file, hash));
    }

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
    const auto bin = cli_probe::home_dir() / ".vorrel" / "bin";
    std::error_code ec;
    fs::create_directories(downloads, ec);
    if (!ec) fs::create_directories(bin, ec);
    if (ec) return std::unexpected(ec.message());
    const auto final_path = downloads / file;
    if (final_path != part) {
      fs::rename(part, final_path, ec);  // atomic over an older copy of the same build
      if (ec) {
        std::error_code copy_ec;
        fs::copy_file(part, final_path, fs::copy_options::overwrite_existing, copy_ec);
        if (copy_ec) return std::unexpected(fmt::format("place binary: {}", copy_ec.message()));
        remove_quietly(part);
      }
    }
    if (auto recorded = record_download(final_path, hash, verified); !recorded)
      logging::warn(kLogTarget,
                    fmt::format("cli_install: could not record download: {}", recorded.error()));
    const fs::path target =
        downloads.parent_path() == bin.parent_path() ? fs::path("../downloads") / file : final_path;
    if (auto r = replace_symlink(bin / "vorrel", target); !r)
      return std::unexpected(fmt::format("symlink vorrel: {}", r.error()));
    if (auto r = replace_symlink(bin / "agent", target); !r)
      return std::unexpected(fmt::format("symlink agent: {}", r.error()));
    remove_quietly(side);

    auto resolved_cli = cli_probe::resolve_cli((bin / "vorrel").string());
    CliInstallResult result;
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
};

}  // namespace

std::expected<CliInstallResult, std::string> install_cli_latest(const ProgressSink& emit,
                                                                bool allow_unverified,
                                                                const InstallConfig& config) {
  Installer installer{emit, allow_unverified, config};
  return installer.run();
}

}  // namespace vorrel::cli_install
