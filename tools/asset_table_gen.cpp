// Build-time tool: turns the front end's build output folder into the embedded asset table.
//   asset_table_gen <dist-dir> <out-dir> [--require <table path>]...
// Writes <out-dir>/assets_blob.bin (every file as one brotli stream, back to back),
// <out-dir>/assets_blob.S (pulls the blob into the executable) and <out-dir>/assets_table.cpp
// (paths, offsets, sizes and the script hash sources). A missing folder gives an empty table; a
// folder that lacks a file the host needs (--require) is a build that went wrong, and fails.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hash_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "asset_table_gen: brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// The text of each inline script element (one without a src attribute), in document order.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  static const std::regex re(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  static const std::regex src(R"(\bsrc\s*=)", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator();
       ++it) {
    if (!std::regex_search((*it)[1].str(), src)) out.push_back((*it)[2].str());
  }
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_if_changed(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && read_file(path) == text) return;
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> required;
  for (int i = 3; i + 1 < argc && std::string_view(argv[i]) == "--require"; i += 2)
    required.push_back(argv[i + 1]);
  if (argc < 3 || argc != 3 + 2 * static_cast<int>(required.size())) {
    std::cerr << "usage: asset_table_gen <dist-dir> <out-dir> [--require <table path>]...\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out = argv[2];
  fs::create_directories(out);

  struct File {
    std::string path;
    std::size_t offset, stored, size;
  };
  std::vector<File> files;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  std::string blob;

  std::vector<fs::path> found;
  if (fs::is_directory(dist))
    for (const auto& e : fs::recursive_directory_iterator(dist))
      if (e.is_regular_file()) found.push_back(e.path());
  std::sort(found.begin(), found.end());

  for (const auto& p : found) {
    const std::string url = "/" + fs::relative(p, dist).generic_string();
    const std::string raw = read_file(p);
    const std::string stored = compress(raw);
    files.push_back({url, blob.size(), stored.size(), raw.size()});
    blob += stored;
    const auto ext = p.extension().string();
    if (ext == ".js" || ext == ".mjs") script_hashes.push_back(hash_source(raw));
    if (ext == ".html") {
      std::vector<std::string> hashes;
      for (const auto& s : inline_scripts(raw)) hashes.push_back(hash_source(s));
      page_hashes.emplace_back(url, std::move(hashes));
    }
  }

  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.path < b.path; });
  if (fs::is_directory(dist))
    for (const auto& path : required)
      if (std::none_of(files.begin(), files.end(), [&](const File& f) { return f.path == path; })) {
        std::cerr << "asset_table_gen: " << dist.string() << " has no " << path
                  << ": build the front end again (npm run build in frontend/)\n";
        return 1;
      }
  write_if_changed(out / "assets_blob.bin", blob);
  std::ostringstream s;
  s << "\t.section .rodata\n\t.balign 16\n\t.global vorrel_assets_blob\n"
    << "vorrel_assets_blob:\n\t.incbin " << c_string((out / "assets_blob.bin").string())
    << "\n\t.byte 0\n\t.section .note.GNU-stack,\"\",@progbits\n";
  write_if_changed(out / "assets_blob.S", s.str());

  std::ostringstream t;
  t << "// Generated by tools/asset_table_gen from the front end's build output. Do not edit.\n"
    << "#include \"platform/app_context.hpp\"\n\n"
    << "extern \"C\" const unsigned char vorrel_assets_blob[];\n\n"
    << "namespace vorrel::app_context::generated {\n\n"
    << "static const AssetFile kFiles[] = {\n";
  for (const auto& f : files)
    t << "    {" << c_string(f.path) << ", " << f.offset << "u, " << f.stored << "u, " << f.size
      << "u},\n";
  t << "    {nullptr, 0u, 0u, 0u}};\n\nstatic const char* const kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) t << "    " << c_string(h) << ",\n";
  t << "    nullptr};\n\n";
  for (std::size_t i = 0; i < page_hashes.size(); ++i) {
    t << "static const char* const kPage" << i << "[] = {";
    for (const auto& h : page_hashes[i].second) t << c_string(h) << ", ";
    t << "nullptr};\n";
  }
  t << "static const PageHashes kPages[] = {\n";
  for (std::size_t i = 0; i < page_hashes.size(); ++i)
    t << "    {" << c_string(page_hashes[i].first) << ", kPage" << i << "},\n";
  t << "    {nullptr, nullptr}};\n\n"
    << "const EmbeddedAssets& embedded_assets() {\n"
    << "  static const EmbeddedAssets assets{kFiles, " << files.size() << "u, kScriptHashes, "
    << script_hashes.size() << "u, kPages, " << page_hashes.size()
    << "u, vorrel_assets_blob};\n  return assets;\n}\n\n}  // namespace "
       "vorrel::app_context::generated\n";
  write_if_changed(out / "assets_table.cpp", t.str());
  return 0;
}
