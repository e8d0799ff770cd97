/*
 * Turns a downloaded build's hash into a match, a refusal or an explicitly allowed unverified
 * pass. decide_checksum gets the expected value from published_checksum, which walks a fixed list
 * of URLs and hands each good answer to find_checksum for parsing. Hashes are compared as
 * lowercase hex text, so both sides must keep that form. record_download stores hash, size and
 * outcome in a JSON manifest, under a lock because it reads, changes and rewrites the whole
 * document.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "agent_cli/cli_install_steps.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "store/atomic.hpp"
#include "store/store_lock.hpp"

// The installer's checksum side: hashing, the published checksum files, the decision whether an
// install may go on, and the record of the verified downloads the CLI resolution trusts.
namespace vorrel::cli_install {

namespace fs = std::filesystem;

namespace {

std::string hex(const unsigned char* data, std::size_t n) {
  return core::text::hex_encode_lower({reinterpret_cast<const char*>(data), n});
}

}  // namespace

namespace detail {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
}
Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}
void Sha256::update(std::string_view data) {
  EVP_DigestUpdate(ctx_, data.data(), data.size());
}
// Finalises the context, so call it once, after the last update; hashing anything more needs a new
// object.
std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, md, &len);
  return hex(md, len);
}

// Tries the URLs in order and stops at the first body with a usable line for the file. A refused
// URL, a failed request or a status outside 200 to 299 just moves on to the next, so an empty
// result doesn't tell these cases apart.
std::optional<std::string> Installer::published_checksum(const std::string& base,
                                                         const std::string& version,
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
  // The redirect test goes on a copy, which leaves the installer's shared options unchanged for
  // its other requests.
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

// True means a published hash matched, false means the install may go on without one, and an error
// stops it.
std::expected<bool, std::string> Installer::decide_checksum(const std::string& base,
                                                            const std::string& version,
                                                            const std::string& file,
                                                            const std::string& hash) {
  bool verified = false;
  if (auto published = published_checksum(base, version, file)) {
    // A mismatch is final: the unverified setting is looked at only when no hash was found, so it
    // can't let through a file that differs from its published one.
    if (*published != hash)
      return std::unexpected(
          fmt::format("SHA-256 mismatch for {}: got {}, expected {}", file, hash, *published));
    logging::info(kLogTarget, fmt::format("cli_install: published checksum matched for {}", file));
    verified = true;
  } else if (!(allow_unverified || env_flag("VORREL_CLI_ALLOW_UNVERIFIED"))) {
    return std::unexpected(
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
  return verified;
}

}  // namespace detail

using detail::Sha256;

std::optional<std::string> find_checksum(std::string_view body, std::string_view file) {
  std::istringstream lines{std::string(body)};
  for (std::string raw; std::getline(lines, raw);) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    auto line = core::text::trim_unicode(raw);
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words{std::string(line)};
    std::string hash, name;
    words >> hash >> name;
    // The first word must be exactly 64 hex digits, so headings and shorter digests, such as a
    // 40-digit SHA-1, are passed over.
    if (hash.size() != 64 || !std::all_of(hash.begin(), hash.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        }))
      continue;
    // A line with a hash and no name is accepted for whatever file was asked for.
    if (!name.empty()) {
      auto n = std::string_view(name);
      while (!n.empty() && n.front() == '*') n.remove_prefix(1);
      // The name must be equal or end in a whole path component: for a.bin, dist/a.bin passes
      // because index 10 - 5 - 1 = 4 is the slash, while xa.bin fails.
      bool matches =
          n == file ||
          (n.ends_with(file) && (n.size() == file.size() || n[n.size() - file.size() - 1] == '/'));
      if (!matches) continue;
    }
    // hex_digest gives lowercase and decide_checksum compares exactly, so an uppercase listing has
    // to be folded here.
    return core::text::ascii_lower(hash);
  }
  return std::nullopt;
}

// An empty string means that the file couldn't be opened or read; an empty file still gives a
// 64-digit hash.
std::string sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Sha256 sha;
  std::vector<char> block(65'536);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last short read puts the stream in a failed state but still delivers bytes: 70,000 bytes
    // come as 65,536 and then 4,464.
    if (in.gcount() > 0)
      sha.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return {};
  return sha.hex_digest();
}

std::expected<void, std::string> record_download(const fs::path& file, const std::string& sha256,
                                                 bool verified) {
  const auto manifest = cli_probe::verified_downloads_path();
  // Held until return, so that two writers can't both read the old manifest and lose one of the
  // records.
  auto guard = store_lock::acquire(manifest);
  if (!guard) return std::unexpected(guard.error());
  nlohmann::json j = nlohmann::json::object();
  {
    // Records of earlier downloads that cannot be read now are never dropped by this write.
    auto bytes = core::fs::read_file_or_empty(manifest);
    if (!bytes)
      return std::unexpected("read " + manifest.string() + ": " +
                             core::fs::error_text(bytes.error()));
    if (auto parsed = core::json::parse(*bytes); parsed && parsed->is_object()) j = *parsed;
  }
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(ec.message());
  // Keyed by bare file name, so a second record for the same name replaces the first, whatever its
  // directory.
  j[file.filename().string()] = {{"sha256", sha256}, {"size", size}, {"verified", verified}};
  return store::atomic_write(manifest, core::json::pretty(j));
}

}  // namespace vorrel::cli_install
