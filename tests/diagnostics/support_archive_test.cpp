// The support bundle's archive: its entries, their fixed options and what is masked or left out.
#include "diagnostics/support_archive.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/temp_area.hpp"

#include "commands/table.hpp"

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "diagnostics/session_bundle.hpp"
#include "session_manager/cli/session_dir.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "support/eventually.hpp"
#include "support/file_size_limit.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"
#include "support/threads.hpp"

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
  void SetUp() override {
    secrets::forget_cached_secrets();
    // The bundles' private folders (and any link a test plants beside them) go to a temporary
    // folder of this test's own, never the machine's.
    tmp_ = standin.root() / "tmp";
    fs::create_directories(tmp_);
    standin.set_env("TMPDIR", tmp_.string());
    // What the host stages lies in its own folder in the temporary folder.
    const auto area = vorrel::core::temp_area::area();
    ASSERT_TRUE(area) << area.error();
    tmp_ = *area;
    // A bundle cut short removes what it wrote; the secrets and the logs are read from here.
    ASSERT_TRUE(vorrel::testing::default_places_under(standin.root()));
  }
  void TearDown() override {
    allow_packings_again_for_tests();
    secrets::forget_cached_secrets();
  }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Removes a bundle's private folder, which must be a folder of its own inside this test's
  // temporary folder: a bundle written straight into the temporary folder fails the test.
  void remove_bundle_folder(const fs::path& bundle) {
    const fs::path dir = bundle.parent_path();
    ASSERT_EQ(dir.parent_path(), tmp_) << bundle;
    fs::remove_all(dir);
  }

  fs::path tmp_;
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
  remove_bundle_folder(*path);
}

TEST_F(SupportBundle, PlantedLinkAtTheOldNameIsNotFollowed) {
  const auto victim = standin.root() / "victim.txt";
  write(victim, "keep");
  const fs::path& dir = tmp_;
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
  remove_bundle_folder(*path);
}

// Every file and folder below `dir`, relative to it.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).string());
  return out;
}

TEST_F(SupportBundle, ArchiveWriteCutShortLeavesNothingBehind) {
  const auto& tmp = tmp_;
  // Words that hardly compress: the archive outgrows the limit below.
  std::mt19937 random(7);
  std::string log;
  while (log.size() < 400000) {
    for (int letters = 4 + static_cast<int>(random() % 4); letters > 0; --letters)
      log += static_cast<char>('a' + random() % 26);
    log += random() % 10 ? ' ' : '\n';
  }
  write(standin.data_root() / "logs" / "app.log", log);
  (void)store::load_settings();  // its first migration is written before the limit
  std::expected<fs::path, std::string> path;
  {
    testing::FileSizeLimit limit(65536);
    path = write_support_bundle("{}", std::nullopt);
  }
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "create zip: " + core::fs::error_text(EFBIG));
  // Neither a part of the archive under its name, nor its folder.
  EXPECT_EQ(files_under(tmp), std::vector<std::string>{});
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

// A log listed and gone before its read (the temporary file of a record the host rewrote
// meanwhile) is passed over, and the bundle is made; a listed file that cannot be read for another
// reason (a folder in its place) still ends it with the reader's error.
TEST(LogFiles, AFileGoneSinceTheListingIsPassedOverAndOtherReadFailuresEndTheBundle) {
  const auto dir = vorrel::testing::make_temp_dir();
  std::ofstream(dir / "app.log") << "kept\n";
  std::ofstream(dir / ".host_runtime.json.tmp-1-1") << "{}";
  const auto found = list_log_files(dir);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  fs::remove(dir / ".host_runtime.json.tmp-1-1");

  auto zip = zip_writer::ZipWriter::open();
  ASSERT_TRUE(zip) << zip.error();
  const auto added = add_log_files(*zip, *found, {});
  ASSERT_TRUE(added) << added.error();
  auto bytes = zip->finish();
  ASSERT_TRUE(bytes) << bytes.error();
  std::ofstream(dir / "bundle.zip", std::ios::binary) << *bytes;
  std::vector<std::string> names;
  for (const auto& [name, entry] : read_zip(dir / "bundle.zip")) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>{"logs/app.log"});

  fs::remove(dir / "app.log");
  fs::create_directory(dir / "app.log");
  auto again = zip_writer::ZipWriter::open();
  ASSERT_TRUE(again) << again.error();
  const auto failed = add_log_files(*again, *found, {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("app.log"), std::string::npos) << failed.error();
  fs::remove_all(dir);
}

TEST_F(SupportBundle, SessionBundleHoldsTheSessionMaskedAndTheChosenAgentFiles) {
  const auto root = standin.data_root();
  write(root / "secrets.json", R"({"officialApiKey":"official-key-1"})");
  write(root / "settings.json", R"({"proxyUrl":"http://u:proxypass9@127.0.0.1:9"})");
  write(root / "logs" / "app.log", "log official-key-1\n");
  write(standin.home() / ".vorrel" / "auth.json", R"({"access_token":"auth-token-4444"})");
  const auto project_dir = standin.root() / "proj";
  fs::create_directories(project_dir);
  store::Project project;
  project.id = "p1";
  project.name = "Demo";
  project.path = project_dir.string();
  project.trusted = true;
  ASSERT_TRUE(store::save_projects({project}));
  auto row = store::create_session(std::string_view("p1"), "Bundle chat", false);
  ASSERT_TRUE(row) << row.error();
  ASSERT_TRUE(store::update_sessions_index([&](std::vector<store::SessionMeta>& rows) {
    for (auto& r : rows)
      if (r.id == row->id) r.agent_session_id = "agent-77";
    return std::expected<void, std::string>{};
  }));
  store::ChatMessageStored m{.id = "m1", .role = "user", .content = "use official-key-1 please"};
  ASSERT_TRUE(store::upsert_message(row->id, m));
  const auto agent = store::agent_home_dir(store::load_settings().session_data_mode) / "sessions" /
                     session_manager::percent_encode_cwd(project_dir.string()) / "agent-77";
  for (const char* name :
       {"session.lock", "events.jsonl", "shot.PNG", "notes.MD", "auth.json", "my_secret.txt",
        "data.yaml", "a/b/c/d/deep.txt", "a/b/c/d/e/deeper.txt"})
    write(agent / name, std::string("{\"k\":\"official-key-1\"}\n"));
  // Links in the agent's folder to a file and a folder outside it are not followed.
  write(standin.root() / "outside" / "key.txt", "outside-the-folder\n");
  fs::create_symlink(standin.root() / "outside" / "key.txt", agent / "linked.txt");
  fs::create_directory_symlink(standin.root() / "outside", agent / "linked-dir");
  write(standin.home() / ".vorrel" / "auth.json", R"({"access_token":"auth-token-4444"})");

  auto path = write_session_bundle("  " + row->id + "  ", std::nullopt);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->filename().string().starts_with("vorrel-app-session-" + row->id.substr(0, 8)));
  const auto entries = read_zip(*path);
  std::vector<std::string> names;
  for (const auto& [name, e] : entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "README.txt", "agent/a/b/c/d/deep.txt", "agent/events.jsonl",
                       "agent/notes.MD", "agent/resolved.json", "host/cli_probe.json",
                       "host/messages.json", "host/project.json", "host/session_meta.json",
                       "host/settings.json", "host/transcript.md", "logs/app.log", "meta.json"}));
  for (const auto& [name, e] : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << name;
    EXPECT_EQ(e.attributes >> 16, 0100644u) << name;
    for (const char* secret : {"official-key-1", "proxypass9", "auth-token-4444"})
      EXPECT_EQ(e.text.find(secret), std::string::npos) << name << " holds " << secret;
    EXPECT_EQ(e.text.find("outside-the-folder"), std::string::npos) << name << " followed a link";
    if (name.ends_with(".json") || name.ends_with(".jsonl")) {
      EXPECT_FALSE(nlohmann::json::parse(e.text, nullptr, false).is_discarded()) << name;
    }
  }
  const auto meta = nlohmann::json::parse(entries.at("meta.json").text);
  EXPECT_EQ(meta["sessionId"], row->id);
  EXPECT_EQ(meta["agentDirFound"], true);
  EXPECT_EQ(meta["messageCount"], 1);
  EXPECT_EQ(meta["projectName"], "Demo");
  EXPECT_EQ(meta["kind"], "session_diagnostic_bundle");
  EXPECT_EQ(nlohmann::json::parse(entries.at("host/messages.json").text)[0]["content"],
            "use [REDACTED] please");
  const auto& transcript = entries.at("host/transcript.md").text;
  EXPECT_TRUE(transcript.starts_with("# Bundle chat\n\n- Project: Demo\n- Path: ")) << transcript;
  EXPECT_NE(transcript.find("## User\n"), std::string::npos);
  EXPECT_TRUE(entries.at("README.txt").text.find("Session: " + row->id + "\n") !=
              std::string::npos);
  remove_bundle_folder(*path);

  EXPECT_EQ(write_session_bundle("   ", std::nullopt).error(), "session id is empty");
  EXPECT_EQ(write_session_bundle("X", std::nullopt).error(), "session not found: X");
}

// The process snapshot is masked like every other entry: the agent's last error may quote a key.
TEST_F(SupportBundle, SessionBundleMasksTheRuntimeSnapshot) {
  write(standin.data_root() / "secrets.json", R"({"officialApiKey":"official-key-1"})");
  auto row = store::create_session(std::nullopt, "Snapshot", false);
  ASSERT_TRUE(row) << row.error();
  const nlohmann::json snapshot{
      {"slot", "live"},
      {"state", "Ready"},
      {"lastError",
       {{"code", "AUTH"}, {"message", "401 from the relay: key official-key-1 refused"}}}};
  auto path = write_session_bundle(row->id, snapshot);
  ASSERT_TRUE(path) << path.error();
  const auto entries = read_zip(*path);
  ASSERT_TRUE(entries.contains("host/runtime.json"));
  const auto runtime = nlohmann::json::parse(entries.at("host/runtime.json").text);
  EXPECT_EQ(runtime["lastError"]["message"], "401 from the relay: key [REDACTED] refused");
  EXPECT_EQ(runtime["state"], "Ready");
  remove_bundle_folder(*path);
}

// Whether a thread of this process still packs a session bundle (thread names are cut to 15
// characters).
bool packing_thread_running() {
  return vorrel::testing::thread_running("session-bundle-");
}

TEST_F(SupportBundle, SessionBundleWithoutAgentSessionIsSavedWhereAnswered) {
  auto row = store::create_session(std::nullopt, "Plain", false);
  ASSERT_TRUE(row);
  const auto target = standin.root() / "bundle.zip";
  std::vector<platform::SaveDialog> asked;
  auto out = commands::detail::answer_json(export_session_bundle_with(
      {row->id, nullptr},
      [&](const platform::SaveDialog& d) -> platform::DialogAnswer {
        asked.push_back(d);
        return target.string();
      },
      [](const std::string&) {}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["path"], target.string());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save session diagnostic bundle");
  EXPECT_EQ(asked[0].default_name, "vorrel-app-session-" + row->id.substr(0, 8) + ".zip");
  const auto entries = read_zip(target);
  EXPECT_EQ(nlohmann::json::parse(entries.at("agent/resolved.json").text),
            (nlohmann::json{{"pathExists", false},
                            {"reason",
                             "agent session directory not found (orphan, recycled, or never "
                             "connected)"}}));
  EXPECT_EQ(entries.count("host/project.json"), 0u);
  EXPECT_EQ(entries.count("host/runtime.json"), 0u);

  // Packing that outlasts its limit is answered at the limit; nothing is asked. A FIFO stands in
  // for secrets.json, which the packing reads before its first entry: it cannot finish before
  // the test writes the file's text, which it does only once the answer came.
  secrets::forget_cached_secrets();
  const auto secrets_file = standin.data_root() / "secrets.json";
  ASSERT_EQ(::mkfifo(secrets_file.c_str(), 0600), 0);
  std::optional<commands::Result> late;
  std::atomic<bool> answered = false;
  std::thread command([&] {
    late = commands::detail::answer_json(export_session_bundle_with(
        {row->id, nullptr},
        [&](const platform::SaveDialog& d) -> platform::DialogAnswer {
          asked.push_back(d);
          return target.string();
        },
        [](const std::string&) {}, std::chrono::milliseconds(0)));
    answered = true;
  });
  EXPECT_TRUE(vorrel::testing::eventually([&] { return answered.load(); }))
      << "no answer while the packing is held";
  // Released whatever came: a packing held on the FIFO gets the text (opening the writing end
  // without waiting works once it has opened the reading one); one stopped before reading it
  // ends without it.
  EXPECT_TRUE(vorrel::testing::eventually([&] {
    const int writer = ::open(secrets_file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) return !packing_thread_running();
    const bool written = ::write(writer, "{}", 2) == 2;
    ::close(writer);
    return written;
  }));
  // Later reads find a plain file.
  write(standin.root() / "secrets.json", "{}");
  fs::rename(standin.root() / "secrets.json", secrets_file);
  command.join();
  ASSERT_TRUE(late);
  ASSERT_FALSE(*late) << "a held packing was answered as done";
  EXPECT_EQ(late->error(),
            "diagnostic export timed out while packing files (90s). Try again or free disk.");
  EXPECT_EQ(asked.size(), 1u);
  // The abandoned packing is told to stop and ends on its own thread: it ends before the data
  // root and the process do, or it would write into what they leave behind.
  EXPECT_TRUE(vorrel::testing::eventually([] { return !packing_thread_running(); }));
}

std::string error_of(const commands::Result& result) {
  return result ? std::string() : result.error();
}

// The quit while a bundle is packed. A FIFO stands in for secrets.json, which the packing reads
// before its first entry: the packing is held there until the test writes the file's text.
TEST_F(SupportBundle, QuitStopsARunningPackingAndWaitsForItsEnd) {
  using Export = std::function<commands::Result(const export_save::AskWhere&)>;
  struct Case {
    const char* kind;
    Export start;
  };
  auto row = store::create_session(std::nullopt, "Plain", false);
  ASSERT_TRUE(row);
  const auto reveal = [](const std::string&) {};
  const Case cases[] = {
      {"session",
       [&](const export_save::AskWhere& ask) {
         return commands::detail::answer_json(
             export_session_bundle_with({row->id, nullptr}, ask, reveal));
       }},
      {"support",
       [&](const export_save::AskWhere& ask) {
         return commands::detail::answer_json(
             export_support_bundle_with({std::string("{}"), std::nullopt}, ask, reveal));
       }},
  };
  const auto& tmp = tmp_;
  const auto secrets_file = standin.data_root() / "secrets.json";
  const auto target = standin.root() / "bundle.zip";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    secrets::forget_cached_secrets();
    ASSERT_EQ(::mkfifo(secrets_file.c_str(), 0600), 0);
    int asked = 0;
    const export_save::AskWhere ask = [&](const platform::SaveDialog&) -> platform::DialogAnswer {
      ++asked;
      return target.string();
    };
    std::optional<commands::Result> answer;
    std::thread command([&] { answer = c.start(ask); });
    int writer = -1;
    // Opening the writing end without waiting works once the packing has opened the reading one.
    const bool held = vorrel::testing::eventually([&] {
      writer = ::open(secrets_file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return writer >= 0;
    });
    EXPECT_TRUE(held);
    if (!held) fs::remove(secrets_file);  // nothing waits on it: later reads must not either
    // The quit asks it to stop; held, it has not ended yet.
    EXPECT_FALSE(stop_packings(std::chrono::milliseconds(0)));
    if (held) {
      // Later reads of the file find a plain one; the held read gets the same text.
      write(standin.root() / "secrets.json", "{}");
      fs::rename(standin.root() / "secrets.json", secrets_file);
      EXPECT_EQ(::write(writer, "{}", 2), 2);
      ::close(writer);
    }
    EXPECT_TRUE(stop_packings(vorrel::testing::kEventuallyDeadline));
    command.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(error_of(*answer), kPackingStopped);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(files_under(tmp), std::vector<std::string>{});
    // Once the quit has begun no packing starts.
    EXPECT_EQ(error_of(c.start(ask)), kPackingStopped);
    EXPECT_EQ(asked, 0);
    allow_packings_again_for_tests();
    fs::remove(secrets_file);
  }
}

TEST(SessionTranscript, FoldsEmptyLinesAndSkipsEmptyMessages) {
  using store::ChatMessageStored;
  std::vector<ChatMessageStored> messages{
      {.id = "1", .role = "user", .content = "  Hello\n\n\n\nWorld  "},
      {.id = "2", .role = "tool", .content = " ", .thought = std::string("why")},
      {.id = "3", .role = "user", .content = "", .thought = std::string("thinking")},
      {.id = "4",
       .role = "system",
       .content = "sys",
       .is_error = true,
       .marker = std::string("interjection")},
  };
  const auto text = render_transcript("  ", std::nullopt, "s1", messages, "T");
  const std::string t0 = "*1970-01-01T00:00:00+00:00*";
  EXPECT_EQ(text,
            "# Untitled\n\n- Session: s1\n- Exported: T\n\n---\n\n"
            "## User\n" +
                t0 +
                "\n\nHello\n\nWorld\n\n"
                "## User\n" +
                t0 +
                "\n\n<details>\n<summary>Thinking</summary>\n\nthinking\n\n"
                "</details>\n\n"
                "## system\n" +
                t0 + "\n\nsys\n\n_error marker_\n\n_marker: interjection_\n");
  EXPECT_EQ(render_transcript("T", std::nullopt, "s", {}, "now"),
            "# T\n\n- Session: s\n- Exported: now\n\n---\n");
}

TEST(SessionTranscript, ClosesTheFenceOfAReplyCutInsideCode) {
  using store::ChatMessageStored;
  struct Case {
    std::string content, written;
  } cases[] = {
      {"Here:\n```js\nconst a = 1;", "Here:\n```js\nconst a = 1;\n```"},
      {"~~~~\nraw\n~~~", "~~~~\nraw\n~~~\n~~~~"},
      {"Here:\n```js", "Here:"},
      {"```\nx\n```\ndone", "```\nx\n```\ndone"},
      {"Text:\n   ```\nx\n ```js", "Text:\n   ```\nx\n ```js\n```"},
  };
  const std::string t0 = "*1970-01-01T00:00:00+00:00*";
  for (const auto& c : cases) {
    std::vector<ChatMessageStored> messages{
        {.id = "1", .role = "assistant", .content = c.content},
        {.id = "2", .role = "user", .content = "After"},
    };
    EXPECT_EQ(render_transcript("T", std::nullopt, "s", messages, "now"),
              "# T\n\n- Session: s\n- Exported: now\n\n---\n\n## Assistant\n" + t0 + "\n\n" +
                  c.written + "\n\n## User\n" + t0 + "\n\nAfter\n")
        << c.content;
  }
}

}  // namespace
}  // namespace vorrel::support_bundle
