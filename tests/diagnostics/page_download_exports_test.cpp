// Without a save dialog (a page served over HTTP), each diagnostic export hands its file to the
// page as a one-time download: the bytes the page fetches are the archive, the address serves
// once, and the staged file is gone afterwards.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "commands/table.hpp"

#include "diagnostics/export_save.hpp"
#include "diagnostics/session_bundle.hpp"
#include "diagnostics/session_exports.hpp"
#include "diagnostics/support_archive.hpp"
#include "platform/page_downloads.hpp"
#include "session_api/cli_sessions/import.hpp"
#include "settings/secrets.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"

namespace vorrel::export_save {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

platform::DialogAnswer no_dialog(const platform::SaveDialog&) {
  return std::unexpected(std::string(platform::kDialogUnavailable));
}
void no_reveal(const std::string&) {}

std::set<std::string> zip_names(const std::string& bytes) {
  std::set<std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  EXPECT_NE(za, nullptr) << "not a ZIP archive";
  if (!za) {
    if (src) zip_source_free(src);
    zip_error_fini(&error);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) out.insert(zip_get_name(za, i, 0));
  zip_close(za);
  zip_error_fini(&error);
  return out;
}

core::net::HttpResponse fetch(const std::string& url) {
  core::net::HttpRequest req;
  req.method = "GET";
  req.target = url;
  auto out = platform::page_downloads::route(req);
  EXPECT_TRUE(out);
  return out ? std::get<core::net::HttpResponse>(*out) : core::net::HttpResponse{};
}

class PageDownloadExports : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    secrets::forget_cached_secrets();
    platform::page_downloads::clear();
  }
  void TearDown() override {
    platform::page_downloads::clear();
    secrets::forget_cached_secrets();
  }
  std::string session(const std::string& agent_session) {
    auto row = store::create_session(std::nullopt, "chat", false);
    EXPECT_TRUE(row) << row.error();
    EXPECT_TRUE(store::update_sessions_index([&](std::vector<store::SessionMeta>& rows) {
      for (auto& r : rows)
        if (r.id == row->id) r.agent_session_id = agent_session;
      return std::expected<void, std::string>{};
    }));
    return row->id;
  }
  // The answer's download, fetched once as the page does; the second fetch must be refused.
  std::string fetched_once(const commands::Result& out, const std::string& name_start,
                           const std::string& name_end) {
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    EXPECT_TRUE((*out)["path"].is_null()) << *out;
    const auto url = (*out)["download"]["url"].get<std::string>();
    const auto name = (*out)["download"]["name"].get<std::string>();
    EXPECT_TRUE(name.starts_with(name_start) && name.ends_with(name_end)) << name;
    auto first = fetch(url);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body.size(), (*out)["sizeBytes"].get<std::size_t>());
    EXPECT_EQ(fetch(url).status, 404) << "a handle is good once";
    return first.body;
  }
};

TEST_F(PageDownloadExports, TheSupportBundleReachesThePage) {
  auto out = commands::detail::answer_json(support_bundle::export_support_bundle_with(
      {R"({"note":"n"})", std::nullopt}, no_dialog, no_reveal, offer_page_download));
  const auto bytes = fetched_once(out, "vorrel-app-support-", ".zip");
  const auto names = zip_names(bytes);
  EXPECT_TRUE(names.contains("doctor.json") && names.contains("meta.json") &&
              names.contains("README.txt"));
}

TEST_F(PageDownloadExports, TheSessionDiagnosticZipReachesThePage) {
  auto row = store::create_session(std::nullopt, "Plain", false);
  ASSERT_TRUE(row);
  auto out = commands::detail::answer_json(support_bundle::export_session_bundle_with(
      {row->id, nullptr}, no_dialog, no_reveal, support_bundle::kSessionBundlePackLimit,
      offer_page_download));
  const auto names =
      zip_names(fetched_once(out, "vorrel-app-session-" + row->id.substr(0, 8), ".zip"));
  EXPECT_TRUE(names.contains("host/session_meta.json") && names.contains("README.txt"));
}

TEST_F(PageDownloadExports, TheSessionTraceReachesThePageAndLeavesNoStagedFile) {
  const auto id = session("trace-agent-1");
  auto out = commands::detail::answer_json(session_exports::session_trace_export_with(
      {id, std::nullopt, nullptr}, no_dialog, no_reveal, &cli_sessions::validate_agent_session_id,
      offer_page_download));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["localOnly"], true);
  const auto bytes = fetched_once(out, "vorrel-trace-trace-ag", ".tar.gz");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b") << "a gzip stream";
  const auto file = standin.root() / "fetched.tar.gz";
  std::ofstream(file, std::ios::binary) << bytes;
  auto listed = vorrel::testing::run_command({"tar", "-tzf", file.string()});
  EXPECT_EQ(listed.out, "trace/trace-agent-1.json\n");
  const auto staged = standin.events("start").back()["options"]["-o"].get<std::string>();
  EXPECT_FALSE(fs::exists(staged)) << staged;
}

TEST_F(PageDownloadExports, WithoutAnOfferNoDialogStaysAnError) {
  auto row = store::create_session(std::nullopt, "Plain", false);
  ASSERT_TRUE(row);
  auto out = commands::detail::answer_json(
      support_bundle::export_session_bundle_with({row->id, nullptr}, no_dialog, no_reveal));
  EXPECT_EQ(out.error(), platform::kDialogUnavailable);
}

}  // namespace
}  // namespace vorrel::export_save
