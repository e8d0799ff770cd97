#pragma once
// Steps of the installer shared by its files: the state of one install run and the small helpers
// its steps use. Only the installer's own files include this.
#include <openssl/evp.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent_cli/cli_install.hpp"
#include "core/http_client.hpp"

namespace vorrel::cli_install::detail {

std::string strip_trailing_slash(std::string_view s);
std::string errno_text(int e);
void remove_quietly(const std::filesystem::path& p);
core::http::Options http_options(const InstallConfig& config);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  std::string hex_digest();

 private:
  EVP_MD_CTX* ctx_;
};

// One install run: the version pointer, the download, the checksum decision, the probe run and
// the links, each reporting its progress.
struct Installer {
  const ProgressSink& emit;
  bool allow_unverified;
  const InstallConfig& config;
  core::http::Options options = http_options(config);

  void progress(CliInstallProgress p) const {
    if (emit) emit(p);
  }
  std::optional<std::string> redirect_refusal(const std::string& url) const;

  // The published version and the mirror that gave it.
  std::expected<std::pair<std::string, std::string>, std::string> resolve_version();
  std::expected<void, std::string> download_once(const std::string& url, const std::string& base,
                                                 const std::string& version,
                                                 const std::filesystem::path& part);
  // The partial file and the mirror that served it.
  std::expected<std::pair<std::filesystem::path, std::string>, std::string> download(
      const std::string& version, const std::string& first_base);
  std::optional<std::string> published_checksum(const std::string& base, const std::string& version,
                                                const std::string& file);
  // Whether the download's checksum matched a published one; an error refuses the install.
  std::expected<bool, std::string> decide_checksum(const std::string& base,
                                                   const std::string& version,
                                                   const std::string& file,
                                                   const std::string& hash);
  std::expected<std::string, std::string> probe_binary(const std::filesystem::path& part);
  std::expected<CliInstallResult, std::string> run();
};

}  // namespace vorrel::cli_install::detail
