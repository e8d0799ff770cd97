#include "platform/headless/page_resume.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fs.hpp"
#include "core/net/server.hpp"

namespace vorrel::platform::page_resume {

namespace {

bool hex_digest(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

Record read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return {};
  Record r;
  if (auto port = j.find("port");
      port != j.end() && port->is_number_unsigned() && port->get<std::uint64_t>() <= 65535)
    r.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  if (auto list = j.find("credentials"); list != j.end() && list->is_array())
    for (const auto& d : *list)
      if (d.is_string() && hex_digest(d.get<std::string>()) && r.digests.size() < kKeptCredentials)
        r.digests.push_back(d.get<std::string>());
  return r;
}

bool write(const std::filesystem::path& file, const Record& record) {
  const nlohmann::json j{{"port", record.port}, {"credentials", record.digests}};
  return core::fs::atomic_write(file, j.dump(2) + "\n", {.mode = 0600, .exact_mode = true})
      .has_value();
}

std::string digest(std::string_view credential) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(credential.data(), credential.size(), out, &size, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

bool accepts(const Record& record, std::string_view credential) {
  if (credential.empty()) return false;
  const auto mine = digest(credential);
  bool found = false;
  for (const auto& d : record.digests) found |= core::net::equal_secret(mine, d);
  return found;
}

Record issue(Record previous, std::uint16_t port, std::string_view credential) {
  Record r;
  r.port = port;
  r.digests.push_back(digest(credential));
  for (auto& d : previous.digests) {
    if (r.digests.size() >= kKeptCredentials) break;
    if (d != r.digests.front()) r.digests.push_back(std::move(d));
  }
  return r;
}

std::string cookie_name(std::uint16_t port) {
  return fmt::format("vorrel_resume_{}", port);
}

}  // namespace vorrel::platform::page_resume
