// Every command of the command table, fed 1 MB and 10 MB in each text it takes (its text
// arguments and every text inside the records it is given), 200,000 entries in each list and
// 200,000 keys or 240 levels in each object: a command either refuses in a short answer or stores
// what it keeps within its limits, and no file under the data root or the agent home grows by
// anything like the size sent, nor holds a value nested anything like as deep. The table and its
// argument records are walked as they stand, so that a command added to it later is fed the same
// (an object argument without a sample value below fails until it is given one); only the
// commands listed below, which never keep a text of the page in a record, are left out.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/services.hpp"
#include "automations/automation_commands.hpp"
#include "commands/table.hpp"
#include "commands/whole_table_fixture.hpp"
#include "core/fs.hpp"
#include "core/id_limit.hpp"
#include "core/json_limits.hpp"
#include "remote_im/state.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "support/app_hooks.hpp"
#include "support/env_edit.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;

// Commands left out, each for what it does instead of keeping a record: it reaches a host
// beyond this machine, acts on the desktop or on a path the page names, runs a script, or
// writes the file the user edits or uploads (whose size is the user's).
const std::set<std::string_view> kLeftOut = {
    // other hosts
    "acp_server_probe", "acp_test_connection", "serve_tcp_probe", "providers_ping",
    "providers_list_models", "providers_test_model", "providers_balance", "models_aux_web_search",
    "models_aux_headless", "official_aux_agora_keyword_search",
    "official_aux_agora_semantic_search", "official_aux_agora_thread_fetch",
    "official_aux_agora_user_search", "official_aux_dispatch", "official_aux_vision_describe",
    "official_aux_web_search", "wallpaper_agora_search", "wallpaper_fetch_media",
    "wallpaper_imagine", "skin_catalog_download", "skin_catalog_fetch", "skin_pack_fetch_url",
    "mcp_oauth_start", "plugin_mcp_auth_oauth2", "voice_dictation_transcribe", "voice_transcribe",
    "voice_start", "voice_push_pcm", "voice_invoke_tool", "remote_im_test_connection",
    "remote_im_scan_begin", "remote_im_scan_poll", "cli_update_install", "gh_pr_create",
    "git_push_branch", "git_pr_checks", "git_pr_comments", "git_pr_list", "git_pr_view",
    "ssh_browser_prepare", "ssh_open_session", "ssh_test_host", "ssh_watch_start",
    // the agent, a shell or a script run
    "session_send", "session_interject", "session_auto_title", "batch_agents_headless",
    "probe_streaming_acp_ndjson", "terminal_pty_spawn", "terminal_pty_write", "hooks_try_run",
    "workflows_run",
    // the desktop, and paths the page names
    "open_external_url", "open_in_editor", "path_open", "path_reveal", "hooks_open_dir",
    "hooks_reveal", "project_reveal", "memory_delete_file", "wallpaper_library_delete",
    "cli_sessions_delete", "ssh_delete_sessions", "export_bytes_save", "clipboard_write_image",
    "clipboard_write_image_path", "desktop_notify_show",
    // the user's files and uploads, held to their own limits
    "fs_write_file", "fs_write_absolute", "apply_file_patch", "ssh_write_file",
    "delete_project_file", "skill_write", "skin_staging_append", "skin_undo_append",
    "save_temp_attachment", "media_video_poster_save", "session_import_transcript",
    "skin_pack_export", "skin_preset_export"};

constexpr std::size_t kListEntries = 200'000;
constexpr std::size_t kObjectKeys = 200'000;
constexpr std::size_t kDeepLevels = 240;

Json automation_input() {
  return {{"title", "t"},    {"prompt", "p"},    {"projectId", "p1"},
          {"modelId", "m"},  {"effort", "high"}, {"frequency", "daily"},
          {"time", "09:00"}, {"notify", "all"},  {"weekdays", Json::array({1})}};
}

// The value each argument that takes a record or free JSON is given ("command key"): the members
// its reader takes, each of which is then fed large in turn.
const std::map<std::string, Json>& samples() {
  static const std::map<std::string, Json> out = [] {
    const Json im_instance = {
        {"instance",
         {{"id", "im1"},
          {"channel", "telegram"},
          {"name", "bot"},
          {"enabled", false},
          {"hasCredentials", false},
          {"options", {{"chat", "c"}, {"label", "Work"}, {"ids", Json::array({"i"})}}},
          {"acl", {{"users", Json::array({"u"})}}},
          {"projectScope", {{"ids", Json::array({"p1"})}}},
          {"presenter", "plain"},
          {"status", "unconfigured"}}},
        {"secrets", {{"token", "t"}}},
        {"connectAfterSave", false}};
    const Json plan = {{"title", "plan"},
                       {"body", "do it"},
                       {"entries", Json::array({{{"content", "step"}, {"status", "pending"}}})},
                       {"waiting", false},
                       {"visible", true},
                       {"toolCallId", "t1"},
                       {"updatedAt", "2024-01-01T00:00:00+00:00"}};
    const Json manifest = {{"name", "skin"}, {"colors", {{"accent", "#fff"}}}};
    return std::map<std::string, Json>{
        {"agora_evidence_list filter", {{"queryContains", "q"}, {"author", "a"}}},
        {"audit_ledger_export filter", {{"sessionId", "s1"}, {"kind", "k"}}},
        {"automation_create input", automation_input()},
        {"automation_update input", automation_input()},
        {"mcp_add env", {{"TOKEN", "v"}}},
        {"mcp_add headers", {{"X-Key", "v"}}},
        {"pet_prefs_set prefs", {{"enabled", true}, {"shape", "round"}, {"color", "#fff"}}},
        {"pet_push_focus focus", {{"kind", "chat"}, {"sessionId", "s1"}, {"title", "t"}}},
        {"pet_push_tasks tasks",
         Json::array({{{"sessionId", "s1"}, {"title", "t"}, {"kind", "chat"}, {"phase", "run"}}})},
        {"pet_set_hit_chrome chrome", {{"markCx", 1}, {"active", true}}},
        {"providers_cc_switch_import body",
         {{"sourceIds", Json::array({"x"})}, {"onConflict", "skip"}}},
        {"providers_upsert models", Json::array({{{"id", "m1"}, {"name", "M1"}}})},
        {"providers_upsert efforts", Json::array({{{"id", "high"}, {"name", "High"}}})},
        {"providers_upsert extraHeaders", Json::array({{{"name", "X-A"}, {"value", "v"}}})},
        {"remote_im_save_instance body", im_instance},
        {"session_plan_chrome_set chrome", plan},
        {"session_resolve_ask_user answers", {{"q1", "a"}}},
        {"session_resolve_permission options",
         Json::array({{{"optionId", "allow"}, {"label", "Allow"}}})},
        {"settings_patch patch", {{"voiceId", "ash"}}},
        {"skin_preset_replace_from_upload manifest", manifest},
        {"skin_preset_save_from_upload manifest", manifest},
        {"skin_undo_commit manifest", manifest},
    };
  }();
  return out;
}

bool takes_record(const ArgShape& a) {
  for (const std::string_view plain : {"string", "number", "boolean", "string[]"})
    if (a.type == plain || a.type == fmt::format("{} | null", plain)) return false;
  return true;
}

struct Case {
  std::string what;
  Json payload;
  std::size_t size;  // what the call carries beyond its base
  // A larger text in the same place, sent only when this one was taken: a command that refuses
  // the smaller text refuses the larger one as well.
  bool larger_of_previous = false;
};

struct Places {
  std::vector<Json::json_pointer> texts, lists, objects;
};

// Every text inside `value` (its path from the top), every list and every object below the top.
void leaves(const Json& value, const Json::json_pointer& at, Places& out) {
  if (value.is_string()) out.texts.push_back(at);
  if (value.is_array()) {
    out.lists.push_back(at);
    for (std::size_t i = 0; i < value.size(); ++i) leaves(value[i], at / i, out);
  }
  if (value.is_object()) {
    if (!at.empty()) out.objects.push_back(at);
    for (const auto& [key, item] : value.items()) leaves(item, at / key, out);
  }
}

// `object` with `kObjectKeys` more members (built unordered: an ordered object finds each key it
// adds by a walk over the ones it has).
Json widened(const Json& object) {
  nlohmann::json wide = nlohmann::json(object);
  for (std::size_t i = 0; i < kObjectKeys; ++i) wide[fmt::format("w{:06}", i)] = "x";
  return Json(wide);
}

// `object` with one more member nested `kDeepLevels` levels down.
Json deepened(const Json& object) {
  Json deep = "x";
  for (std::size_t i = 0; i < kDeepLevels; ++i) deep = Json{{"d", std::move(deep)}};
  Json out = object;
  out["deep"] = std::move(deep);
  return out;
}

// A list as long as `kListEntries` of entries like its first (distinct texts, so that no
// de-duplication shrinks it).
Json wide_list(const Json& sample) {
  Json out = Json::array();
  for (std::size_t i = 0; i < kListEntries; ++i) {
    if (sample.is_number())
      out.push_back(sample);
    else if (sample.is_object() || sample.is_array())
      out.push_back(sample);
    else
      out.push_back(fmt::format("n{}", i));
  }
  return out;
}

class StoringCommandsTest : public WholeTableTest {
 protected:
  // The payload a command is called with before one of its texts or lists is made large: where
  // it names a record, one the fixture made.
  // A key a base gives as null is left out of the payload (and not filled in with a text).
  std::vector<Json> bases_of(const CommandInfo& info) const {
    const std::string name(info.name);
    const std::map<std::string, std::vector<Json>> bases = {
        {"automation_update", {{{"id", automation_id}}}},
        {"settings_set", {{{"settings", Json::parse(store::load_settings().to_json())}}}},
        {"providers_upsert",
         {{{"id", "q"}, {"model", "m1"}, {"baseUrl", "https://api.example.com"}, {"apiKey", "k"}}}},
        {"providers_activate", {{{"source", "custom"}}}},
        // A local server and a remote one take different members; each call replaces the server
        // the one before it added.
        {"mcp_add",
         {{{"name", "tools"},
           {"command", "echo"},
           {"replace", true},
           {"url", nullptr},
           {"headers", nullptr},
           {"transport", nullptr}},
          {{"name", "remote"},
           {"url", "https://a.example/mcp"},
           {"replace", true},
           {"transport", "http"},
           {"command", nullptr},
           {"args", nullptr},
           {"env", nullptr}}}},
        {"skin_sources_add", {{{"url", "https://a.example/catalog.json"}}}},
        // A fresh upload or snapshot for each call (`fresh` below): the command takes it.
        {"skin_preset_save_from_upload", {{{"stagingId", kFreshUpload}}}},
        {"skin_preset_replace_from_upload", {{{"stagingId", kFreshUpload}, {"id", preset_id}}}},
        {"skin_undo_commit", {{{"snapshotId", kFreshSnapshot}}}},
    };
    std::vector<Json> out = {Json::object()};
    if (auto it = bases.find(name); it != bases.end()) out = it->second;
    for (auto& base : out)
      for (const auto& a : info.args) {
        const std::string key(a.key);
        if (base.contains(key)) continue;
        if (takes_record(a)) {
          const auto sample = samples().find(fmt::format("{} {}", name, key));
          if (sample != samples().end()) base[key] = sample->second;
          continue;
        }
        if (a.optional && !a.type.starts_with("string")) continue;
        if (a.type.starts_with("string[]"))
          base[key] = Json::array({"x"});
        else if (a.type.starts_with("string"))
          base[key] = text_for(name, key);
        else if (a.type == "boolean")
          base[key] = false;
        else if (a.type == "number")
          base[key] = 1;
      }
    return out;
  }

  // Each case of a command: every text made 1 MB and 10 MB, every list 200,000 entries long,
  // every object given 200,000 more keys or a member 240 levels deep.
  std::vector<Case> cases_of(const CommandInfo& info) const {
    std::vector<Case> out;
    for (Json base : bases_of(info)) {
      // The text arguments the base leaves out are given as well, one at a time.
      for (const auto& a : info.args)
        if (!takes_record(a) && a.type.starts_with("string") && !base.contains(std::string(a.key)))
          base[std::string(a.key)] =
              a.type.starts_with("string[]") ? Json::array({"x"}) : Json("x");
      for (auto it = base.begin(); it != base.end();)
        it = it->is_null() ? base.erase(it) : std::next(it);
      Places places;
      leaves(base, Json::json_pointer(), places);
      for (const auto& at : places.texts)
        for (const std::size_t size : {std::size_t{1} << 20, std::size_t{10} << 20}) {
          Json payload = base;
          const bool address = at.back().find("rl") != std::string::npos;
          payload[at] = (address ? "https://a.example/" : "") + std::string(size, 'x');
          out.push_back({fmt::format("{} of {} bytes", at.to_string(), size), std::move(payload),
                         size, size > (std::size_t{1} << 20)});
        }
      for (const auto& at : places.lists) {
        Json payload = base;
        const Json& sample = payload[at].empty() ? Json("x") : payload[at].front();
        payload[at] = wide_list(sample);
        out.push_back({fmt::format("{} of {} entries", at.to_string(), kListEntries),
                       std::move(payload), kListEntries * 7});
      }
      for (const auto& at : places.objects) {
        Json wide = base;
        wide[at] = widened(wide[at]);
        out.push_back({fmt::format("{} with {} more keys", at.to_string(), kObjectKeys),
                       std::move(wide), kObjectKeys * 14});
        Json deep = base;
        deep[at] = deepened(deep[at]);
        out.push_back({fmt::format("{} with a member {} levels deep", at.to_string(), kDeepLevels),
                       std::move(deep), kDeepLevels * 6});
      }
    }
    return out;
  }

  // The payload with an upload begun or a snapshot prepared where it names a fresh one.
  Json fresh(Json payload) {
    for (auto& [key, value] : payload.items()) {
      if (value == kFreshUpload) {
        // One upload at a time: the one a refused call left is let go first.
        if (!upload_id.empty()) (void)call_table("skin_staging_abort", {{"stagingId", upload_id}});
        auto begun = call_table("skin_staging_begin");
        EXPECT_TRUE(begun) << begun.error();
        if (begun) value = upload_id = (*begun)["uploadId"].get<std::string>();
      } else if (value == kFreshSnapshot) {
        auto prepared = call_table("skin_undo_prepare");
        EXPECT_TRUE(prepared) << prepared.error();
        if (prepared) value = *prepared;
      }
    }
    return payload;
  }

  Result call_table(const std::string& command, Json payload = Json::object()) {
    return invoke_and_wait(command_table(), app, command, std::move(payload));
  }

  // A preset of the user's, for the commands that replace one.
  void save_a_preset() {
    auto saved = call_table("skin_preset_save_from_upload",
                            {{"stagingId", ""}, {"manifest", {{"name", "mine"}}}});
    ASSERT_TRUE(saved) << saved.error();
    preset_id = (*saved)["id"].get<std::string>();
  }

  static constexpr std::string_view kFreshUpload = "(a fresh upload)";
  static constexpr std::string_view kFreshSnapshot = "(a fresh snapshot)";
  std::string preset_id, upload_id;

  // The size of every file under the data root and the application's agent home.
  std::map<fs::path, std::uintmax_t> sizes() const {
    std::map<fs::path, std::uintmax_t> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code kind;
      if (it->is_regular_file(kind)) out[it->path()] = it->file_size(kind);
    }
    return out;
  }

  const vorrel::testing::AppHooksGuard drop_hooks;
};

// Every file that differs from what it was: its text, for a look at how deep it nests.
std::vector<fs::path> changed(const std::map<fs::path, std::uintmax_t>& before,
                              const std::map<fs::path, std::uintmax_t>& after) {
  std::vector<fs::path> out;
  for (const auto& [path, size] : after)
    if (auto it = before.find(path); it == before.end() || it->second != size) out.push_back(path);
  return out;
}

// An argument that takes a record or free JSON is fed through a sample of it: one the table gains
// later is named here until it is given one.
TEST_F(StoringCommandsTest, EveryRecordArgumentHasASample) {
  std::size_t records = 0;
  for (const auto& info : command_table().list()) {
    if (!info.typed || kLeftOut.contains(info.name)) continue;
    const auto bases = bases_of(info);
    for (const auto& a : info.args) {
      if (!takes_record(a)) continue;
      ++records;
      const bool given = std::ranges::any_of(bases, [&](const Json& base) {
        const auto it = base.find(std::string(a.key));
        return it != base.end() && !it->is_null();
      });
      EXPECT_TRUE(given || samples().contains(fmt::format("{} {}", info.name, a.key)))
          << "give `" << info.name << " " << a.key << "` (" << a.type << ") a sample value";
    }
  }
  EXPECT_GT(records, 15u);
}

// Every id member (`id`, `*Id`, `*Ids`) of every record an argument takes, found at whatever
// depth in its sample, refuses an id longer than any id as a top-level id argument does.
TEST_F(StoringCommandsTest, EveryIdInsideARecordIsHeldToTheIdLength) {
  const std::string long_id(core::limits::kMaxIdBytes + 1, 'a');
  std::size_t ids = 0;
  for (const auto& info : command_table().list()) {
    if (!info.typed) continue;
    const std::string name(info.name);
    for (Json base : bases_of(info)) {
      for (auto it = base.begin(); it != base.end();)
        it = it->is_null() ? base.erase(it) : std::next(it);
      for (const auto& a : info.args) {
        const std::string key(a.key);
        if (!takes_record(a) || !base.contains(key)) continue;
        Places places;
        leaves(base[key], Json::json_pointer(), places);
        std::vector<Json::json_pointer> members = places.texts;
        members.insert(members.end(), places.lists.begin(), places.lists.end());
        for (const auto& at : members) {
          // A text under an id member, or a list of them (given one long id).
          if (at.empty() || !core::limits::is_member_id_key(at.back())) continue;
          ++ids;
          Json payload = base;
          payload[key][at] = base[key][at].is_array() ? Json::array({long_id}) : Json(long_id);
          SCOPED_TRACE(fmt::format("{} {}{}", name, key, at.to_string()));
          const auto got = call_table(name, std::move(payload));
          ASSERT_FALSE(got) << "took an id of " << long_id.size() << " bytes";
          EXPECT_EQ(got.error(),
                    fmt::format("invalid args `{}` for command `{}`: id too long in "
                                "`{}` ({} bytes, at most {})",
                                key, name, at.back(), long_id.size(), core::limits::kMaxIdBytes));
        }
      }
    }
  }
  std::printf("%zu nested id members\n", ids);
  EXPECT_GT(ids, 12u);
}

TEST_F(StoringCommandsTest, EveryCommandRefusesOrBoundsLargeTextsAndWideLists) {
  save_a_preset();
  std::size_t commands = 0, calls = 0;
  for (const auto& info : command_table().list()) {
    if (!info.typed || kLeftOut.contains(info.name)) continue;
    const auto cases = cases_of(info);
    if (cases.empty()) continue;
    ++commands;
    bool taken = false;
    for (const auto& c : cases) {
      if (c.larger_of_previous && !taken) continue;
      SCOPED_TRACE(fmt::format("{} {}", info.name, c.what));
      Json payload = fresh(c.payload);
      const auto before = sizes();
      auto got = call_table(std::string(info.name), std::move(payload));
      ++calls;
      taken = got.has_value();
      if (!got) {
        // A refusal quotes a few dozen characters of what it refuses at most.
        EXPECT_LT(got.error().size(), 1024u) << got.error().substr(0, 300);
      }
      const auto after = sizes();
      for (const auto& [path, size] : after) {
        const auto it = before.find(path);
        const std::uintmax_t was = it == before.end() ? 0 : it->second;
        EXPECT_LT(size, was + c.size / 2) << path;
      }
      for (const auto& path : changed(before, after)) {
        std::string text;
        if (auto bytes = core::fs::read_file(path)) text = std::move(*bytes);
        EXPECT_LT(core::json::nesting_depth(text, kDeepLevels), kDeepLevels / 2) << path;
      }
    }
  }
  std::printf("%zu commands, %zu calls\n", commands, calls);
  EXPECT_GT(commands, 150u);
}

// A manifest the page hands in is kept only as large as a pack's manifest.json may be read back
// (64 KiB), though the stored-value limits take a larger one: every command that keeps one
// takes a manifest just within it and refuses one past it, which no file then holds.
TEST_F(StoringCommandsTest, AKeptManifestIsNoLargerThanAPacksManifestMayBe) {
  save_a_preset();
  std::set<std::string> commands;
  for (const auto& info : command_table().list()) {
    if (!info.typed || kLeftOut.contains(info.name)) continue;
    if (std::none_of(info.args.begin(), info.args.end(),
                     [](const auto& a) { return a.key == "manifest"; }))
      continue;
    commands.insert(std::string(info.name));
    struct Size {
      std::size_t bytes;
      bool kept;
    };
    for (const Size size : {Size{60'000, true}, Size{80'000, false}}) {
      SCOPED_TRACE(fmt::format("{} with a {}-byte name", info.name, size.bytes));
      Json payload = bases_of(info).front();
      ASSERT_TRUE(payload.contains("manifest"));
      payload["manifest"]["name"] = std::string(size.bytes, 'n');
      const auto before = sizes();
      auto got = call_table(std::string(info.name), fresh(std::move(payload)));
      if (size.kept) {
        EXPECT_TRUE(got) << got.error().substr(0, 300);
        continue;
      }
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "too_large: manifest.json too large");
      for (const auto& [path, bytes] : sizes()) {
        const auto it = before.find(path);
        EXPECT_LT(bytes, (it == before.end() ? 0 : it->second) + size.bytes / 2) << path;
      }
    }
  }
  EXPECT_EQ(commands, (std::set<std::string>{"skin_preset_replace_from_upload",
                                             "skin_preset_save_from_upload", "skin_undo_commit"}));
}

}  // namespace
}  // namespace vorrel::commands
