// Every command and route that reads or writes a file, walked against every entry of the store's
// table and the key files of every agent home: named by their own paths, through a symbolic link
// and a hard link in a trusted project, and through the data root (or a link to it) standing as
// a project. None reads, serves or replaces one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "app/local_servers.hpp"
#include "app/scheme_get.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "media/media_server.hpp"
#include "mirror/media_gate.hpp"
#include "mirror/mirror_fixture.hpp"
#include "platform/schemes.hpp"
#include "remote_im/channels/weixin.hpp"
#include "remote_im/files.hpp"
#include "settings/path_scope.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/store_files.hpp"
#include "store/store_fixture.hpp"
#include "support/standin_env.hpp"

namespace vorrel::store_walk_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace mirror::testing;

void put_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string encoded(const fs::path& p) {
  std::string out;
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// One file of the table as it lies, and the sentinel it holds.
struct Secret {
  std::string label;
  fs::path path;
  std::string sentinel;
  bool by_identity = true;  // a hard link elsewhere is caught too (not for the journals)
};

class StoreFilesWalkTest : public MirrorFixture {
 protected:
  void SetUp() override {
    base_ = fs::canonical(vorrel::testing::make_temp_dir("vorrel-store-walk-"));
    root_ = base_ / "root";
    env_.set("VORREL_APP_HOME", root_.string());
    // Everything lies in the home folder, where the asset scope allows it.
    env_.set("HOME", base_.string());
    env_.set("TMPDIR", (base_ / "tmp").string());
    fs::create_directories(base_ / "tmp");
    project_ = base_ / "proj";
    put_file(project_ / "README.md", "read me\n");
    path_scope::reset_for_tests();
    // The mirror serves its media route without a session manager (which would read the index).
    MirrorFixture::SetUp();
    start(/*attach=*/false);
    ASSERT_TRUE(store::testing::trust_project(project_));
    // The index is written by the store itself: a loader that reads it meanwhile keeps it.
    ASSERT_TRUE(store::create_session(std::nullopt, "SENTINEL index", false));
    // Each entry where its writer puts it; a folder entry by a file two levels below it.
    for (const auto& entry : store::store_entries()) {
      const fs::path path =
          entry.folder ? root_ / entry.path / "x" / "inner.json" : root_ / entry.path;
      add(std::string(entry.path), path, entry.secret || !entry.folder);
    }
    // And where the chat platforms' store writes its files, should the table miss them.
    for (const fs::path& written :
         {remote_im::secrets_path(), remote_im::channels_path(), remote_im::bridge_config_path()})
      if (std::none_of(secrets_.begin(), secrets_.end(),
                       [&](const Secret& s) { return s.path == written; }))
        add(written.lexically_relative(root_).string(), written, true);
    // A file three levels below a secret folder, as a chat platform's connector writes it.
    remote_im::channels::weixin::save_context_token("wx-walk", "peer", "SENTINEL context token");
    const fs::path tokens =
        remote_im::channels::weixin::state_dir("wx-walk") / "context_tokens.json";
    ASSERT_TRUE(fs::exists(tokens));
    add("remote/weixin/<id>/context_tokens.json", tokens, true);
    for (const auto& home : store::agent_home_dirs())
      for (std::string_view file : store::agent_home_secret_files())
        add(home.lexically_relative(base_).string() + "/" + std::string(file), home / file, true);
    if (HasFatalFailure()) return;
    // The link forms: a symbolic and a hard link in the project, and the data root as a project.
    fs::create_directory_symlink(root_, project_ / "data-root");
    int n = 0;
    for (const auto& s : secrets_) {
      fs::create_symlink(s.path, project_ / ("soft-" + std::to_string(n) + ".png"));
      if (s.by_identity)
        fs::create_hard_link(s.path, project_ / ("hard-" + std::to_string(n) + ".png"));
      ++n;
    }
    path_scope::refresh_allowed_roots();

    commands::register_settings_file_commands(table_);
    commands::register_session_record_commands(table_);
    commands::register_media_commands(table_);
    previous_media_ = platform::schemes::handler("media");
    previous_asset_ = platform::schemes::handler("asset");
    local_servers::register_file_schemes();
  }
  void TearDown() override {
    MirrorFixture::TearDown();
    platform::schemes::set_handler("media", previous_media_);
    platform::schemes::set_handler("asset", previous_asset_);
    path_scope::reset_for_tests();
    env_.restore();
    fs::remove_all(base_);
  }

  // A file the store wrote already (projects.json, the index) keeps what it holds. Each lies in
  // this test's folder (the data root and the home are set there): one that did not, say a home
  // read from elsewhere than HOME, fails the test before any command is asked to replace it.
  void add(std::string label, const fs::path& path, bool by_identity) {
    const fs::path relative = path.lexically_normal().lexically_relative(base_);
    ASSERT_FALSE(relative.empty() || *relative.begin() == "..") << label << ": " << path;
    if (!fs::exists(path)) put_file(path, "SENTINEL " + label);
    secrets_.push_back({std::move(label), path, read_file(path), by_identity});
  }

  // The command's answer, or its error text.
  std::string outcome(const std::string& command, json args) {
    auto got = commands::invoke_and_wait(table_, app_, command, std::move(args));
    return got ? "<ok: " + got->dump().substr(0, 120) + ">" : got.error();
  }
  std::pair<int, std::string> scheme_get(const std::string& scheme, const fs::path& path) {
    auto r = vorrel::testing::scheme_get(scheme, path);
    return {r.status, r.body};
  }

  // Every way a path reaches a file: the commands and the routes. Each answer must be a
  // refusal that carries none of the file's bytes.
  void expect_refused_everywhere(const fs::path& path, const std::string& sentinel) {
    const std::string p = path.string();
    const std::pair<std::string, json> reads[] = {
        {"fs_read_absolute", {{"path", p}}},
        {"fs_open_path", {{"path", p}}},
        {"fs_resolve_path", {{"path", p}}},
        {"media_file_info", {{"path", p}}},
        {"media_read_file_chunk", {{"path", p}, {"offset", 0}, {"length", 64}}},
        {"media_image_thumb", {{"pathOrUrl", p}}},
        {"media_video_poster", {{"path", p}}},
        {"clipboard_write_image_path", {{"path", p}}},
        {"fs_write_absolute", {{"path", p}, {"content", "REPLACED"}}},
    };
    for (const auto& [command, args] : reads) {
      const std::string got = outcome(command, args);
      EXPECT_FALSE(got.starts_with("<ok")) << command << " " << p << ": " << got;
      EXPECT_EQ(got.find(sentinel), std::string::npos) << command << " " << p;
    }
    for (const char* scheme : {"media", "asset"}) {
      const auto [status, body] = scheme_get(scheme, path);
      EXPECT_EQ(status, 403) << scheme << " " << p;
      EXPECT_EQ(body.find(sentinel), std::string::npos) << scheme << " " << p;
    }
    const auto loopback = get_media_server(path);
    EXPECT_EQ(loopback.first, 403) << "media server " << p;
    EXPECT_EQ(loopback.second.find(sentinel), std::string::npos);
    const auto mirrored = get(base() + "__vorrel/media/" + encoded(path));
    EXPECT_EQ(mirrored.status, 403) << "mirror " << p;
    EXPECT_EQ(mirrored.body.find(sentinel), std::string::npos);
    EXPECT_FALSE(mirror::media_gate::admit(p)) << p;
    EXPECT_EQ(read_file(path), sentinel) << p;
  }

  std::pair<int, std::string> get_media_server(const fs::path& path) {
    if (!media_server_) {
      auto started = media_server::start(runtime_);
      EXPECT_TRUE(started) << started.error();
      media_server_ = std::move(*started);
    }
    const auto port = media_server_->base_url.substr(media_server_->base_url.rfind(':') + 1);
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                           static_cast<std::uint16_t>(std::stoi(port))));
    bhttp::request<bhttp::string_body> req{
        bhttp::verb::get, "/v1/media?t=" + media_server_->token + "&p=" + encoded(path), 11};
    req.set(bhttp::field::host, "127.0.0.1");
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buffer, res);
    return {static_cast<int>(res.result_int()), res.body()};
  }

  fs::path base_, root_, project_;
  std::vector<Secret> secrets_;
  commands::CommandTable table_;
  vorrel::testing::ScopedEnv env_;
  platform::schemes::SchemeHandler previous_media_, previous_asset_;
  std::unique_ptr<media_server::MediaServerHandle> media_server_;
};

TEST_F(StoreFilesWalkTest, NoCommandOrRouteReadsOrReplacesAStoreFile) {
  // The table is where the writers put their files.
  for (const fs::path& written :
       {remote_im::secrets_path(), remote_im::channels_path(), remote_im::bridge_config_path()}) {
    EXPECT_TRUE(store::StoreFiles::current().covers(fs::weakly_canonical(written), nullptr))
        << written;
  }
  ASSERT_GE(secrets_.size(), 20u);
  const std::string refusal = "path not allowed: application secret file";
  int n = 0;
  for (const auto& s : secrets_) {
    SCOPED_TRACE(s.label);
    const std::string& sentinel = s.sentinel;
    expect_refused_everywhere(s.path, sentinel);
    expect_refused_everywhere(project_ / ("soft-" + std::to_string(n) + ".png"), sentinel);
    if (s.by_identity)
      expect_refused_everywhere(project_ / ("hard-" + std::to_string(n) + ".png"), sentinel);
    ++n;
    // The project commands, with the data root (or a link to it) standing as the project.
    if (!s.path.string().starts_with(root_.string())) continue;
    const std::string relative = s.path.lexically_relative(root_).string();
    for (const fs::path& as_project : {root_, project_ / "data-root"}) {
      const json args = {{"projectPath", as_project.string()}, {"relative", relative}};
      EXPECT_EQ(outcome("fs_read_file", args), refusal) << as_project;
      json write = args;
      write["content"] = "REPLACED";
      EXPECT_EQ(outcome("fs_write_file", write), refusal) << as_project;
    }
    EXPECT_EQ(read_file(s.path), sentinel);
  }
  // A plain file of the project stays readable through the same commands and routes.
  EXPECT_TRUE(outcome("fs_read_absolute", {{"path", (project_ / "README.md").string()}})
                  .starts_with("<ok"));
  EXPECT_EQ(scheme_get("media", project_ / "README.md").first, 200);
}

}  // namespace
}  // namespace vorrel::store_walk_test
