// The support bundle's archive: its entries, their fixed options and what is masked or left out.
#include "diagnostics/support_archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/time.hpp"
#include "settings/secrets.hpp"
#include "support/standin_env.hpp"

namespace vorrel::support_bundle {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string text;
  zip_uint16_t method = 0;
  std::uint32_t attributes = 0;
  time_t mtime = 0;
};

std::map<std::string, Entry> read_zip(const fs::path& path) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(za, nullptr);
  std::map<std::string, Entry> out;
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    Entry e;
    e.method = st.comp_method;
    e.mtime = st.mtime;
    zip_uint8_t opsys = 0;
    zip_file_get_external_attributes(za, i, 0, &opsys, &e.attributes);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    e.text.resize(st.size);
    zip_fread(f, e.text.data(), st.size);
    zip_fclose(f);
    out[st.name] = e;
  }
  zip_close(za);
  return out;
}

class SupportBundle : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override { secrets::forget_cached_secrets(); }
  void TearDown() override { secrets::forget_cached_secrets(); }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

TEST_F(SupportBundle, HoldsTheEntriesMaskedWithFixedOptions) {
  const auto root = standin.data_root();
  write(root / "secrets.json", R"({"officialApiKey":"official-key-1"})");
  write(
      root / "settings.json",
      R"({"theme":"dark","sessionDataMode":"isolated","permissionPolicy":"ask","mode":"agent",)"
      R"("onboardingDone":true,"setupSkipped":false,"proxyUrl":"http://u:proxypass9@127.0.0.1:9"})");
  write(root / "logs" / "app.log", "line one official-key-1\nline two\n");
  write(root / "logs" / "Token-refresh.log", "refresh\n");
  write(standin.home() / ".vorrel" / "auth.json", R"({"access_token":"auth-token-4444"})");

  auto path = write_support_bundle(R"({"note":"key official-key-1"})", std::string(300000, 's'));
  ASSERT_TRUE(path) << path.error();
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto entries = read_zip(*path);
  std::vector<std::string> names;
  for (const auto& [name, e] : entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"README.txt", "doctor.json", "logs/app.log",
                                             "meta.json", "settings.json", "stall-timeline.json"}));
  const auto dos_epoch = [] {
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }();
  for (const auto& [name, e] : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << name;
    EXPECT_EQ(e.attributes >> 16, 0100644u) << name;
    EXPECT_EQ(e.mtime, dos_epoch) << name;
    for (const char* secret : {"official-key-1", "proxypass9", "auth-token-4444"})
      EXPECT_EQ(e.text.find(secret), std::string::npos) << name << " holds " << secret;
    if (name.ends_with(".json") && name != "stall-timeline.json") {
      EXPECT_FALSE(nlohmann::json::parse(e.text, nullptr, false).is_discarded()) << name;
    }
  }
  EXPECT_EQ(entries.at("logs/app.log").text, "line one [REDACTED]\nline two\n");
  const auto meta = nlohmann::json::parse(entries.at("meta.json").text);
  EXPECT_EQ(meta["hasStallTimeline"], true);
  EXPECT_EQ(meta["dataRootExists"], true);
  EXPECT_EQ(meta["cli"]["found"], true);
  EXPECT_EQ(entries.at("stall-timeline.json").text.size(), kStallSnapshotBytes);
  fs::remove_all(path->parent_path());
}

TEST_F(SupportBundle, PlantedLinkAtTheOldNameIsNotFollowed) {
  const auto victim = standin.root() / "victim.txt";
  write(victim, "keep");
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
  std::vector<fs::path> planted;
  const auto now = core::clock().now();
  for (int s = 0; s < 3; ++s) {
    const auto name = "vorrel-app-support-" +
                      core::time::format_utc(now + std::chrono::seconds(s), "%Y%m%d-%H%M%S") +
                      ".zip";
    std::error_code ec;
    fs::create_symlink(victim, dir / name, ec);
    if (!ec) planted.push_back(dir / name);
  }
  auto path = write_support_bundle("{}", std::nullopt);
  ASSERT_TRUE(path) << path.error();
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(read_zip(*path).count("stall-timeline.json"), 0u);
  for (const auto& p : planted) fs::remove(p);
  fs::remove_all(path->parent_path());
}

TEST(ReadTail, CutsFromTheStartWithANote) {
  const auto dir = vorrel::testing::make_temp_dir();
  const auto file = dir / "big.log";
  std::ofstream(file) << std::string(600000, 'a');
  auto tail = read_tail_text(file, kLogTailBytes);
  ASSERT_TRUE(tail);
  const std::string note = "[\u2026truncated 75712 bytes from start of big.log\u2026]\n";
  EXPECT_TRUE(tail->starts_with(note));
  EXPECT_EQ(tail->size(), note.size() + kLogTailBytes);
  EXPECT_EQ(read_tail_text(dir / "none.log", 10).error().rfind("open ", 0), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorrel::support_bundle
