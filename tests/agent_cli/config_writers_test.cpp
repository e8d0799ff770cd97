// Every writer of the agent's config.toml, fed hostile text: the file it leaves is read by a real
// TOML parser (Python's tomllib), and what it wrote reads back as the value it was given. A value
// already in the file, planted through the quoter, survives the writer's edit unchanged. The
// writers are found in the sources by what calls the config editor, so one added later without a
// road here fails the enumeration.
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "acp_client/config_heal.hpp"
#include "agent_cli/agent_home_config.hpp"
#include "agent_options/memory_embed.hpp"
#include "agent_options/option_sync.hpp"
#include "agent_options/permission_rules.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "extensions/mcp_config_edit.hpp"
#include "extensions/mcp_flags.hpp"
#include "extensions/mcp_sign_in.hpp"
#include "extensions/skills_listing.hpp"
#include "mcp_oauth/credentials.hpp"
#include "models/models_aux.hpp"
#include "models/models_aux_view.hpp"
#include "models/official_home.hpp"
#include "providers/entries.hpp"
#include "providers/view.hpp"
#include "providers/writer.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"
#include "support/source_sites.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::config_writers_tests {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Written = std::expected<void, std::string>;

// Texts that break a careless writer: quotes and backslashes, escapes spelled out as text, control
// characters, bytes that are not UTF-8, text that looks like a comment or a table, and one very
// long value. The NUL entry gives its length (8), since the string would otherwise end at the NUL.
// The accented word is split into pieces because a hex escape takes every hex digit after it:
// `\xaf` followed directly by `c` would be read as one escape.
const std::vector<std::string>& hostile_values() {
  static const std::vector<std::string> values = {
      "a\"b",
      "a\\b\\",
      "\\u0000\\n",
      "\\\"",
      "line\nbreak",
      "cr\rlf",
      "tab\there",
      "bell\x07 rung",
      "del\x7f here",
      "esc\x1b[31m",
      std::string("nul\0byte", 8),
      "bad\xff\xfe byte",
      "'single' quotes",
      "\"\"\" triple",
      "''' triple literal",
      "# not a comment",
      "[table]\nkey = 1",
      "\xc3\xbc"
      "n"
      "\xc3\xaf"
      "c"
      "\xc3\xb6"
      "d"
      "\xc3\xa9 \xe2\x9c\x93",
      std::string(8000, 'x') + "\"\\",
      "\\U0001F600 and \\x41",
      // Names that are keys of their own only when quoted as one key.
      "a.b",
      "'q'",
      "\"q\"",
      "a]b",
      "]",
      "[x]",
      "x\n[y]",
  };
  return values;
}

// What a TOML file can hold of a text: UTF-8, every other byte as U+FFFD.
std::string as_stored(std::string_view value) {
  // Expectations are built from this form and not from the raw text, because the parsed file can
  // only hold valid UTF-8. `bad\xff\xfe byte` therefore has to read back with replacement
  // characters in place of its two stray bytes.
  return core::text::lossy_utf8(value);
}
// For the writers that trim what they store. A road that uses `as_stored` instead demands that the
// text is kept with its outer spaces.
std::string trimmed(std::string_view value) {
  return as_stored(core::text::trim_unicode(value));
}

// Declared ahead because a road's `write` takes the fixture, while the fixture is defined further
// down.
class ConfigWritersTest;

// One writer of config.toml: the source file that calls the editor, the file it writes, how it
// is fed a value, and where the value reads back (none: it writes no text of its own, and only
// the planted value is checked).
struct Road {
  // Spelled as the source scan spells it (`src/...`), since the enumeration test compares the two
  // as strings.
  std::string source;
  std::string label;
  // A function and not a path: the location depends on the data root in force when it is called,
  // and the enumeration test builds the roads without any fixture.
  std::function<fs::path()> file;
  // An error means the writer refused the value. That is allowed: the file must then still parse
  // and hold the planted value, but nothing is read back.
  std::function<Written(ConfigWritersTest&, const std::string&)> write;
  // Gets the parsed file alone, not the value that was fed. Roads that feed a name find it again
  // through `seed_of`.
  std::function<std::optional<Json>(const Json&)> read_back = nullptr;
  // What reads back; none where the writer leaves out a value it cannot carry.
  std::function<std::optional<std::string>(const std::string&)> expected = as_stored;
  // The value is fed as a key or a table's name (not as a value).
  bool as_key = false;
};

// A key as the file must spell it to hold exactly that key.
std::string key_text(std::string_view key) {
  // Without the quotes `a.b` would be two nested keys, and `]` would end a table header early.
  return agent_home_config::quote_key(key);
}

fs::path agent_home_file() {
  return agent_home_config::app_agent_home_config_path();
}

// Follows the keys from the top of the document. Each entry is one whole key, so `a.b` is not
// split at its dot. In an array an entry that starts with a digit is an index: `permission`,
// `allow`, `0` gives the first allow rule. In an object the same `0` is looked up as a key. A step
// that leads nowhere gives none, which is how a value the writer left out is recognised.
std::optional<Json> at(const Json& doc, const std::vector<std::string>& keys) {
  const Json* v = &doc;
  for (const auto& k : keys) {
    if (v->is_object() && v->contains(k))
      v = &(*v)[k];
    else if (v->is_array() && !k.empty() && std::isdigit(static_cast<unsigned char>(k[0])) &&
             std::stoul(k) < v->size())
      v = &(*v)[std::stoul(k)];
    else
      return std::nullopt;
  }
  return *v;
}

// The planted value as the file holds it: what a road fed as a key reads back under.
std::string seed_of(const Json& doc) {
  // The planted value and the fed name are the same text, and both went through the same
  // replacement of stray bytes, so this string is the key to look for. It is empty when the
  // planted table is gone, and that loss is reported by the test's own check of the seed.
  const auto v = at(doc, {"seed", "v"});
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A value as its TOML text (`false`, `"x"`), to compare a boolean with.
std::optional<Json> as_text(const std::optional<Json>& v) {
  // `Road::expected` yields strings, so a boolean `false` becomes the string `false` before the
  // two are compared. None stays none.
  if (!v) return std::nullopt;
  return Json(v->dump());
}

// An HTTP header name: a token of at most the providers' length.
bool http_token(std::string_view name) {
  // Mirrors what a header name may hold, to predict which names the provider writer keeps: `a.b`
  // and `'q'` pass, while `a]b`, `"q"` and names with a space or a control character do not.
  if (name.empty() || name.size() > providers::kMaxHeaderNameBytes) return false;
  // Taken as `unsigned char` because `std::isalnum` is undefined for negative values, which bytes
  // above 0x7f can be as plain `char`.
  for (const unsigned char c : name)
    if (!std::isalnum(c) &&
        std::string_view("!#$%&'*+-.^_|~`").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return true;
}

// Two strings of the file joined by "|", or none when either is missing.
std::optional<Json> both(const Json& doc, const std::vector<std::string>& a,
                         const std::vector<std::string>& b) {
  auto first = at(doc, a);
  auto second = at(doc, b);
  if (!first || !second || !first->is_string() || !second->is_string()) return std::nullopt;
  return Json(first->get<std::string>() + "|" + second->get<std::string>());
}

// A provider as the settings page sends it.
providers::ProviderUpsertRequest provider_request() {
  // Every field here is plain, so a road that replaces one of them tests that field alone. The key
  // `k` is also what the provider id road looks for.
  providers::ProviderUpsertRequest req;
  req.id = "p1";
  req.model = "m1";
  req.base_url = "https://api.example/v1";
  req.api_key = "k";
  return req;
}

// Drops whatever a writer returns on success and keeps its error text, so that writers with
// different results fit `Road::write`.
template <class T>
Written done(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

class ConfigWritersTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    auto s = store::AppSettings::defaults();
    // The same mode the roads name in their calls, so the record and the arguments agree.
    s.session_data_mode = "isolated";
    ASSERT_TRUE(store::save_settings(s));
    // Beside the data root and not inside it, apart from the files the roads write and remove.
    out_ = store::app_data_root().parent_path() / "parsed";
    fs::create_directories(out_);
    // The roads write and remove these files: each must be this test's own.
    for (const auto& f : {agent_home_file(), official_aux::config_path(),
                          extensions::user_config_toml_path(), out_})
      ASSERT_TRUE(vorrel::testing::path_under(f, standin.root()));
  }

  // Each file as tomllib reads it, or {"error": …}.
  std::vector<Json> parse_all(const std::vector<fs::path>& files) {
    // Reads all files in one Python run, as there is one file for each pair of road and value.
    // Errors are caught file by file, so a single broken file does not hide the results of the
    // others, and the answers keep the order of `files`.
    std::vector<std::string> args = {
        "-c",
        "import json, sys, tomllib\n"
        "out = []\n"
        "for name in sys.argv[1:]:\n"
        "    try:\n"
        "        with open(name, 'rb') as f: out.append(tomllib.load(f))\n"
        "    except Exception as e:\n"
        "        out.append({'error': str(e)})\n"
        "print(json.dumps(out))\n"};
    for (const auto& f : files) args.push_back(f.string());
    auto run = core::process::run({.program = vorrel::testing::python_program(), .args = args},
                                  {.deadline = std::chrono::seconds(60)});
    EXPECT_TRUE(run && run->success()) << (run ? run->err : run.error());
    // An empty list never matches the number of files asked for, so the caller stops at its size
    // check instead of reading past the end.
    if (!run || !run->success()) return {};
    return Json::parse(run->out).get<std::vector<Json>>();
  }

  fs::path out_;
};

// Each row gives the fields of `Road` in order. Rows that end after `write` put no fed text into
// the file and only have to leave the planted value whole. The first rows feed the text as a
// value; those further down, marked `true` at the end, feed it as a key or table name. A `write`
// starts from a file that holds nothing but the `[seed]` table, so whatever else it needs it has
// to put there itself.
std::vector<Road> roads() {
  const auto mcp = [](std::string key) {
    // `key` is captured by copy, as the returned function is called long after `mcp` has returned.
    return [key](const Json& doc) { return at(doc, {"mcp_servers", "web", key}); };
  };
  return {
      {"src/extensions/mcp_config_edit.cpp", "mcp_add command", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         // The text stays in `command` as one string: the expected value is all of `run ` plus the
         // text, not its first word.
         return done(extensions::add_stdio_mcp_server("web", "run " + v, {}, std::nullopt));
       },
       mcp("command"), [](const std::string& v) { return trimmed("run " + v); }},
      {"src/extensions/mcp_config_edit.cpp", "mcp_add argument", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         // An argument is kept as given, so this row relies on the default `as_stored` and not on
         // `trimmed`.
         return done(extensions::add_stdio_mcp_server("web", "run", {v}, std::nullopt));
       },
       [](const Json& doc) {
         return at(doc, {"mcp_servers", "web", "args", "0"});
       }},
      {"src/extensions/mcp_config_edit.cpp", "mcp_add env value", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         return done(extensions::add_stdio_mcp_server(
             "web", "run", {}, std::map<std::string, std::string>{{"TOKEN", v}}));
       },
       [](const Json& doc) {
         return at(doc, {"mcp_servers", "web", "env", "TOKEN"});
       }},
      {"src/extensions/mcp_config_edit.cpp", "mcp_add url", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         // The plain start makes the address an https one, which leaves only the tail hostile.
         return done(extensions::add_http_mcp_server("web", "https://a.example/" + v, std::nullopt,
                                                     std::nullopt));
       },
       mcp("url"), [](const std::string& v) { return trimmed("https://a.example/" + v); }},
      {"src/extensions/mcp_config_edit.cpp", "mcp_add header", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         return done(extensions::add_http_mcp_server(
             "web", "https://a.example/mcp", std::map<std::string, std::string>{{"X-Key", v}},
             std::nullopt));
       },
       [](const Json& doc) {
         return at(doc, {"mcp_servers", "web", "headers", "X-Key"});
       }},
      {"src/extensions/mcp_config_edit.cpp", "copy of the user's remote server", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         const auto user = extensions::user_config_toml_path();
         fs::create_directories(user.parent_path());
         // The user's own file is a separate one and is only the source here. It is written
         // through the quoter so that it is valid TOML, and the file under test is the copy made
         // from it.
         std::ofstream(user, std::ios::binary)
             << "[mcp_servers.web]\nurl = "
             << agent_home_config::quote_basic_string("https://u.example/" + v)
             << "\n\n[mcp_servers.web.headers]\nX-Key = "
             << agent_home_config::quote_basic_string(v) << "\n";
         const auto copied = extensions::mirror_user_mcp_servers("isolated");
         // Removed before the count is looked at, so it is gone even when the copy failed.
         fs::remove(user);
         if (copied != 1) return Written(std::unexpected("not copied"));
         return Written{};
       },
       [](const Json& doc) -> std::optional<Json> {
         auto url = at(doc, {"mcp_servers", "web", "url"});
         auto header = at(doc, {"mcp_servers", "web", "headers", "X-Key"});
         // The address is expected trimmed but the header value as given, so the two halves of the
         // expectation differ in that.
         if (!url || !header) return std::nullopt;
         return Json(url->get<std::string>() + "|" + header->get<std::string>());
       },
       [](const std::string& v) { return trimmed("https://u.example/" + v) + "|" + as_stored(v); }},
      {"src/mcp_oauth/credentials.cpp", "sign-in bearer", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) -> Written {
         extensions::mcp_sign_in::wire_sign_in();
         // The server has to be listed first: the bearer is looked for among the headers of `web`,
         // at the same address that is given to `save_credential`.
         auto added = extensions::add_http_mcp_server("web", "https://a.example/mcp", std::nullopt,
                                                      std::nullopt, true);
         if (!added) return std::unexpected(added.error());
         mcp_oauth::TokenResponse token;
         // A token arrives decoded from the server's JSON answer: UTF-8 text.
         token.access_token = "t" + as_stored(v);
         return mcp_oauth::save_credential("web", token, "client", std::nullopt,
                                           "http://127.0.0.1:9/token", "https://a.example/mcp",
                                           std::nullopt);
       },
       [](const Json& doc) {
         return at(doc, {"mcp_servers", "web", "headers", "Authorization"});
       },
       [](const std::string& v) { return "Bearer " + trimmed("t" + v); }},
      {"src/providers/view.cpp", "provider name and key", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         providers::ProviderUpsertRequest req;
         req.id = "p1";
         req.model = "m1";
         req.base_url = "https://api.example/v1";
         // Name and key start with different letters, so one written in the place of the other
         // would not go unnoticed.
         req.name = "n" + v;
         req.api_key = "k" + v;
         return done(providers::upsert_provider(req));
       },
       [](const Json& doc) -> std::optional<Json> {
         auto name = at(doc, {"model", "p1", "name"});
         auto key = at(doc, {"model", "p1", "api_key"});
         if (!name || !key) return std::nullopt;
         return Json(name->get<std::string>() + "|" + key->get<std::string>());
       },
       [](const std::string& v) { return trimmed("n" + v) + "|" + trimmed("k" + v); }},
      {"src/providers/view.cpp", "provider header", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         auto req = provider_request();
         req.extra_headers = std::vector<providers::ProviderHeaderEntry>{{"X-Key", "h" + v}};
         return done(providers::upsert_provider(req));
       },
       [](const Json& doc) {
         return at(doc, {"model", "p1", "extra_headers", "X-Key"});
       },
       [](const std::string& v) -> std::optional<std::string> {
         // A header that no HTTP request could carry is left out of the list.
         const auto value = "h" + v;
         // `hline\nbreak` is such a value. None is expected then, and reading the header back must
         // give none too, which shows that it was dropped and not written in some altered form.
         if (value.find_first_of("\r\n") != std::string::npos ||
             value.size() > providers::kMaxHeaderValueBytes)
           return std::nullopt;
         return trimmed(value);
       }},
      {"src/providers/view.cpp", "quoted integers repaired", agent_home_file,
       [](ConfigWritersTest&, const std::string&) {
         // Appended after the planted table, with the number written as a string so that the
         // repair has something to change. The second call edits the same file again, and the
         // planted value must survive both.
         std::ofstream(agent_home_file(), std::ios::app)
             << "\n[model.q]\nbase_url = \"https://q.example\"\ncontext_window = \"42\"\n";
         providers::repair_quoted_integer_fields(agent_home_file());
         providers::enable_reasoning_effort_forwarding(agent_home_file());
         return Written{};
       }},
      {"src/agent_options/permission_rules.cpp", "permission rule", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         // The text sits inside a rule of the usual `Tool(pattern)` shape, so its quotes and
         // brackets meet the closing one that follows.
         return done(permission_rules::save_rules({.allow = {"Read(" + v + ")"}}));
       },
       [](const Json& doc) {
         return at(doc, {"permission", "allow", "0"});
       },
       [](const std::string& v) { return trimmed("Read(" + v + ")"); }},
      {"src/agent_options/config_frame.cpp", "memory embedding model", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         agent_memory_embed::AgentMemoryEmbedPatch patch;
         patch.embedding_model = "e" + v;
         return done(agent_memory_embed::set_keys(patch));
       },
       [](const Json& doc) {
         return at(doc, {"memory", "embedding", "model"});
       },
       [](const std::string& v) { return trimmed("e" + v); }},
      {"src/agent_options/option_sync.cpp", "option switches", agent_home_file,
       [](ConfigWritersTest&, const std::string&) -> Written {
         // Two edits one after the other on the same file. The first error ends the road,
         // otherwise the second result counts.
         if (auto r = agent_subagents::sync_agent_home("isolated", true); !r) return r;
         return agent_prefs::sync_permission_mode("isolated", "acceptEdits");
       }},
      {"src/extensions/skills_listing.cpp", "skills switch", agent_home_file,
       [](ConfigWritersTest&, const std::string&) {
         return done(extensions::set_skills_compat(true));
       }},
      {"src/extensions/mcp_flags.cpp", "MCP switches", agent_home_file,
       [](ConfigWritersTest&, const std::string&) -> Written {
         std::ofstream(agent_home_file(), std::ios::app)
             << "\n[mcp_servers.web]\ncommand = \"run\"\n";
         // The first call switches `web` off, the second syncs the file again with no list given.
         // A server table is needed for them to have something to edit.
         if (auto r = extensions::sync_mcp_enabled_flags("isolated", {{"web", false}}); !r)
           return r;
         return extensions::sync_agent_home_mcp_enabled_flags("isolated");
       }},
      {"src/acp_client/config_heal.cpp", "repeated keys healed", agent_home_file,
       [](ConfigWritersTest&, const std::string&) {
         // A key given twice makes the file invalid TOML. The road passes only if the healing
         // removes the repetition, since the parser refuses the file otherwise.
         std::ofstream(agent_home_file(), std::ios::app) << "\n[twice]\nk = 1\nk = 2\n";
         return done(acp_client::heal_config_file(agent_home_file()));
       }},
      {"src/models/models_aux.cpp", "orphaned official model repaired", agent_home_file,
       [](ConfigWritersTest&, const std::string&) {
         models_aux::repair_orphaned_official_aux();
         return Written{};
       }},
      {"src/models/official_home.cpp", "official key", official_aux::config_path,
       [](ConfigWritersTest&, const std::string& v) -> Written {
         // The key is not handed to the writer: it is saved among the secrets first, and
         // `prepare_home` has to pick it up from there.
         secrets::SecretsFile record;
         record.official_api_key = "sk-" + v;
         if (auto saved = secrets::save_secrets(record); !saved) return saved;
         return done(official_aux::prepare_home());
       },
       [](const Json& doc) -> std::optional<Json> {
         // The model's id holds a dot: its table lies a level deeper.
         std::function<std::optional<Json>(const Json&)> find = [&](const Json& t) {
           // Searches depth first for a table with an `api_key`, whatever the tables above it are
           // called. A model id such as `x.1` written without quotes becomes table `1` inside
           // table `x`, so a fixed path would not reach it.
           if (!t.is_object()) return std::optional<Json>();
           if (t.contains("api_key")) return std::optional<Json>(t["api_key"]);
           for (const auto& [k, inner] : t.items())
             if (auto found = find(inner)) return found;
           return std::optional<Json>();
         };
         return doc.contains("model") ? find(doc["model"]) : std::nullopt;
       },
       [](const std::string& v) { return trimmed("sk-" + v); }},
      {"src/models/models_aux_view.cpp", "auxiliary model slots", agent_home_file,
       [](ConfigWritersTest&, const std::string&) { return done(models_aux::reset_slots()); }},

      // The same writers, fed the text as a key or a table's name.
      {"src/extensions/mcp_config_edit.cpp", "mcp_add name", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         return done(extensions::add_stdio_mcp_server(v, "run", {}, std::nullopt));
       },
       [](const Json& doc) {
         // The name is expected trimmed, so the planted text is trimmed the same way before it is
         // looked up. What is compared is the fixed command `run`: finding it proves that the
         // table lies under exactly that name.
         return at(doc, {"mcp_servers", trimmed(seed_of(doc)), "command"});
       },
       [](const std::string&) { return std::string("run"); }, true},
      {"src/extensions/mcp_config_edit.cpp", "mcp_add env name", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         return done(extensions::add_stdio_mcp_server(
             "web", "run", {}, std::map<std::string, std::string>{{v, "x"}}));
       },
       [](const Json& doc) {
         // Unlike server and header names, the name of a variable is looked up just as it was
         // given.
         return at(doc, {"mcp_servers", "web", "env", seed_of(doc)});
       },
       [](const std::string&) { return std::string("x"); }, true},
      {"src/extensions/mcp_config_edit.cpp", "mcp_add header name", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         return done(extensions::add_http_mcp_server("web", "https://a.example/mcp",
                                                     std::map<std::string, std::string>{{v, "x"}},
                                                     std::nullopt));
       },
       [](const Json& doc) {
         return at(doc, {"mcp_servers", "web", "headers", trimmed(seed_of(doc))});
       },
       [](const std::string&) { return std::string("x"); }, true},
      {"src/extensions/mcp_config_edit.cpp", "copy of the user's server under its name",
       agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         const auto user = extensions::user_config_toml_path();
         fs::create_directories(user.parent_path());
         // The name is used three times: for the server's table, for its headers table and for a
         // header within it. All three have to arrive under the same key in the copy.
         std::ofstream(user, std::ios::binary)
             << "[mcp_servers." << key_text(v) << "]\nurl = \"https://u.example/\"\n\n[mcp_servers."
             << key_text(v) << ".headers]\n"
             << key_text(v) << " = \"x\"\n";
         const auto copied = extensions::mirror_user_mcp_servers("isolated");
         fs::remove(user);
         if (copied != 1) return Written(std::unexpected("not copied"));
         return Written{};
       },
       [](const Json& doc) {
         const auto v = seed_of(doc);
         return both(doc, {"mcp_servers", v, "url"}, {"mcp_servers", v, "headers", v});
       },
       [](const std::string&) { return std::string("https://u.example/|x"); }, true},
      {"src/mcp_oauth/credentials.cpp", "sign-in to a server of that name", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) -> Written {
         extensions::mcp_sign_in::wire_sign_in();
         // The table is written by hand and not through `mcp_add`, which refuses some names, so
         // that the sign-in meets those names as well.
         std::ofstream(agent_home_file(), std::ios::app)
             << "\n[mcp_servers." << key_text(v) << "]\nurl = \"https://a.example/mcp\"\n";
         mcp_oauth::TokenResponse token;
         token.access_token = "t";
         // The server is named in its quoted spelling, as its table header has it, while the extra
         // header gets the raw text as its name.
         return mcp_oauth::save_credential(key_text(v), token, "client", std::nullopt,
                                           "http://127.0.0.1:9/token", "https://a.example/mcp",
                                           std::map<std::string, std::string>{{v, "x"}});
       },
       [](const Json& doc) {
         const auto v = seed_of(doc);
         // The bearer and the extra header must both lie in the headers of that one server; a
         // second table under a different spelling would leave one of them unfound.
         return both(doc, {"mcp_servers", v, "headers", "Authorization"},
                     {"mcp_servers", v, "headers", v});
       },
       [](const std::string&) { return std::string("Bearer t|x"); }, true},
      {"src/providers/view.cpp", "provider header name", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         auto req = provider_request();
         req.extra_headers = std::vector<providers::ProviderHeaderEntry>{{v, "h"}};
         return done(providers::upsert_provider(req));
       },
       [](const Json& doc) {
         return at(doc, {"model", "p1", "extra_headers", trimmed(seed_of(doc))});
       },
       [](const std::string& v) -> std::optional<std::string> {
         // A header that no HTTP request could carry is left out of the list.
         if (!http_token(core::text::trim_unicode(v))) return std::nullopt;
         return std::string("h");
       },
       true},
      {"src/providers/view.cpp", "provider id", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) {
         auto req = provider_request();
         req.id = v;
         auto r = providers::upsert_provider(req);
         if (!r) return Written(std::unexpected(r.error()));
         return Written{};
       },
       [](const Json& doc) -> std::optional<Json> {
         // Written under the id as made plain: the one table under `model` holds the key.
         if (!doc.contains("model") || doc["model"].size() != 1) return std::nullopt;
         return at(doc["model"].begin().value(), {"api_key"});
       },
       [](const std::string&) { return std::string("k"); }, true},
      {"src/extensions/mcp_flags.cpp", "MCP switch name", agent_home_file,
       [](ConfigWritersTest&, const std::string& v) -> Written {
         std::ofstream(agent_home_file(), std::ios::app)
             << "\n[mcp_servers.web]\ncommand = \"run\"\n";
         // `web` is listed but the fed name is not, so this is the case of switching a server the
         // file does not know.
         auto set = extensions::set_mcp_enabled(v, false);
         // A name that is no server's, nor one `mcp_add` takes, is refused, not stored.
         EXPECT_TRUE(!set || extensions::validate_mcp_server_name(v))
             << "switched a name mcp_add refuses: " << as_stored(v);
         return done(set);
       },
       [](const Json& doc) {
         return as_text(at(doc, {"mcp_servers", trimmed(seed_of(doc)), "enabled"}));
       },
       // Only a name `mcp_add` takes switches a server not listed yet.
       [](const std::string& v) -> std::optional<std::string> {
         // A refusal skips the comparison altogether. This guards the other case: if the call
         // succeeds for a name that `mcp_add` would not take, no switch may be found under it.
         if (!extensions::validate_mcp_server_name(v)) return std::nullopt;
         return std::string("false");
       },
       true},
      {"src/extensions/mcp_flags.cpp", "MCP switch of a server listed under that name",
       agent_home_file,
       [](ConfigWritersTest&, const std::string& v) -> Written {
         std::ofstream(agent_home_file(), std::ios::app)
             << "\n[mcp_servers." << key_text(v) << "]\ncommand = \"run\"\n";
         // Switched off and then on, so `true` at the end shows that the second call took effect.
         // Had it added another table of the same name, the parser would refuse the file.
         if (auto r = extensions::set_mcp_enabled(key_text(v), false); !r)
           return std::unexpected(r.error());
         // Once more: the table is found again, not added a second time.
         return done(extensions::set_mcp_enabled(key_text(v), true));
       },
       [](const Json& doc) {
         return as_text(at(doc, {"mcp_servers", seed_of(doc), "enabled"}));
       },
       [](const std::string&) { return std::string("true"); }, true},
      {"src/extensions/mcp_flags.cpp", "MCP switches stored under that name before",
       agent_home_file,
       [](ConfigWritersTest&, const std::string& v) -> Written {
         // What earlier writers left: the switch in the record, its table given twice.
         std::ofstream(agent_home_file(), std::ios::app)
             << "\n[mcp_servers.web]\ncommand = \"run\"\n\n[mcp_servers." << key_text(v)
             << "]\nenabled = true\n\n[mcp_servers." << key_text(v) << "]\nenabled = true\n";
         // The file is invalid TOML at this point, as the same table stands in it twice, so the
         // sync also has to merge or drop one of the two for the file to be read at all.
         return extensions::sync_mcp_enabled_flags("isolated", {{v, false}, {"web", false}});
       },
       [](const Json& doc) -> std::optional<Json> {
         // The stored name lists no server (its tables hold only a switch): it switches nothing.
         auto web = as_text(at(doc, {"mcp_servers", "web", "enabled"}));
         auto stored = as_text(at(doc, {"mcp_servers", seed_of(doc), "enabled"}));
         if (!web || !stored) return std::nullopt;
         // `web` follows the record and is off, while the other name keeps the `true` its table
         // had, although the record says false: `false|true`.
         return Json(web->get<std::string>() + "|" + stored->get<std::string>());
       },
       [](const std::string&) { return std::string("false|true"); }, true},
  };
}

TEST(ConfigWriters, EveryCallerOfTheConfigEditorHasARoad) {
  // Finds the calls by name and opening bracket, so a writer that reaches the file in some other
  // way is not seen here.
  auto sites =
      vorrel::testing::source_sites(std::regex(R"(\b(edit_config_file|rewrite_config)\s*\()"),
                                    {"edit_config_file", "rewrite_config"});
  // The editor itself and its declarations.
  for (const char* own :
       {"src/agent_cli/agent_home_config.cpp", "src/agent_cli/agent_home_config.hpp",
        "src/agent_options/option_sync.hpp"})
    sites.erase(own);
  // A set, because several roads share one source file.
  std::set<std::string> listed;
  for (const auto& road : roads()) listed.insert(road.source);
  for (const auto& [file, count] : sites)
    EXPECT_TRUE(listed.contains(file))
        << file << " writes config.toml through the editor but has no road in this test";
  // The reverse direction: a road whose source no longer calls the editor is out of date and has
  // to go.
  for (const auto& file : listed) EXPECT_TRUE(sites.contains(file)) << file << " writes no more";
  // A writer that writes a key or table name a caller chooses is fed the hostile texts as that
  // name too; the others write only names of their own.
  const std::set<std::string> own_names_only = {
      "src/agent_options/permission_rules.cpp", "src/agent_options/config_frame.cpp",
      "src/agent_options/option_sync.cpp",      "src/extensions/skills_listing.cpp",
      "src/acp_client/config_heal.cpp",         "src/models/models_aux.cpp",
      "src/models/official_home.cpp",           "src/models/models_aux_view.cpp"};
  std::set<std::string> fed_keys;
  for (const auto& road : roads())
    if (road.as_key) fed_keys.insert(road.source);
  // The two sides must differ, so a file has to be in exactly one of the sets. A new source that
  // is in neither fails here until someone decides which kind it is.
  for (const auto& file : listed)
    EXPECT_TRUE(fed_keys.contains(file) != own_names_only.contains(file))
        << file << ": either its roads feed names as keys, or it writes only names of its own";
}

// Runs in three stages: every road writes every value and the resulting file is copied aside, then
// all copies are parsed at once, then each document is checked against the road and value it came
// from. The index ties the three together, so outcomes, copies and documents must keep the same
// order.
TEST_F(ConfigWritersTest, HostileValuesLeaveAFileTomlReadsAndReadBackAsWritten) {
  struct Outcome {
    const Road* road;
    std::string value;
    bool refused;
    fs::path copy;
  };
  // Kept in a variable for the whole test, since the outcomes point into it.
  const auto all = roads();
  std::vector<Outcome> outcomes;
  for (const auto& road : all) {
    for (const auto& value : hostile_values()) {
      const auto file = road.file();
      // All three files are removed and not just the road's own, so nothing a road before left
      // behind can be read or copied by this one.
      for (const auto& f :
           {agent_home_file(), official_aux::config_path(), extensions::user_config_toml_path()})
        fs::remove(f);
      fs::create_directories(file.parent_path());
      // The planted value is the same hostile text that is fed next, so an editor that damages
      // what it carries over is caught even on roads that write only fixed names.
      std::ofstream(file, std::ios::binary)
          << "[seed]\nv = " << agent_home_config::quote_basic_string(value) << "\n";
      Written written;
      try {
        written = road.write(*this, value);
      } catch (const std::exception& e) {
        // A throw is a failure in its own right. It is then noted as a refusal, so the loop goes
        // on and the file left behind is still parsed.
        ADD_FAILURE() << road.label << " threw " << e.what();
        written = std::unexpected(e.what());
      }
      // Numbered by position, as labels may hold characters unfit for a file name. The copy is
      // needed because the next round removes the original.
      const auto copy = out_ / (std::to_string(outcomes.size()) + ".toml");
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
      outcomes.push_back({&road, value, !written, copy});
    }
  }
  std::vector<fs::path> copies;
  for (const auto& o : outcomes) copies.push_back(o.copy);
  const auto docs = parse_all(copies);
  ASSERT_EQ(docs.size(), outcomes.size());
  int read_back = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& o = outcomes[i];
    const auto& doc = docs[i];
    // Shortened because one value is over 8000 bytes long. The cut may fall inside a character, so
    // the stray bytes are replaced before `dump`, which throws on text that is not UTF-8.
    const std::string shown = Json(as_stored(o.value.substr(0, 40))).dump();
    const std::string where = o.road->label + " with " + shown;
    if (doc.contains("error")) {
      ADD_FAILURE() << where << " leaves a file TOML refuses: " << doc.dump().substr(0, 300);
      continue;
    }
    // Checked for refused values too: a writer that says no must still leave a file that parses
    // with its old content whole.
    EXPECT_EQ(at(doc, {"seed", "v"}), Json(as_stored(o.value))) << where << ": the planted value";
    if (!o.road->read_back || o.refused) continue;
    ++read_back;
    const auto expected = o.road->expected(o.value);
    // Both sides may be none: a value the writer is meant to leave out has to be absent from the
    // file, and finding it there is a failure.
    EXPECT_EQ(o.road->read_back(doc), expected ? std::optional<Json>(*expected) : std::nullopt)
        << where;
  }
  // Most values are taken: a writer that refused everything would prove nothing.
  EXPECT_GT(read_back, 150);
}

}  // namespace
}  // namespace vorrel::config_writers_tests
