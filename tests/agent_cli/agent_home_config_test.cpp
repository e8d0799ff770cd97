/*
 * Checks the functions that upsert and read keys in TOML text held as a string, and the editor
 * that applies such a function to a file on disk. The string tests compare whole results, so
 * comments, line ends and key order are part of what they pin down. The file tests pass a callback
 * to edit_config_file, which hands it the current text and stores what it returns, or gives an
 * error and leaves the bytes alone. Tests that touch the disk work in a fresh mkdtemp directory
 * and remove it at the end.
 */
#include "agent_cli/agent_home_config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "agent_cli/cli_test_env.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::agent_home_config {
namespace {

// A key that exists is replaced in its line, first match only, and loses its trailing comment: `a
// = 1 # old` above `a = 2` becomes `a = 3` above an untouched `a = 2`. A new key has to land
// before the first table header, because TOML would otherwise read it as part of that table. For
// the same reason the `a` inside `[t]` does not count as a match.
TEST(AgentHomeConfig, TopLevelUpserts) {
  struct Case {
    // `value` is raw TOML here, so `true` and `3` reach the text without quotes.
    std::string text, key, value, expected;
  } cases[] = {
      {"", "a", "1", "a = 1\n"},
      {"\n\n  \n", "a", "1", "a = 1\n"},
      {"# top\n[models]\nx = 1\n", "a", "true", "# top\na = true\n[models]\nx = 1\n"},
      {"a = 1 # old\na = 2\n", "a", "3", "a = 3\na = 2\n"},
      {"[t]\na = 1\n", "a", "2", "a = 2\n[t]\na = 1\n"},
      {"  a=1", "a", "2", "a = 2"},  // no final line feed stays so
      {"x = 1\r\ny = 2\r\n", "z", "3",
       "x = 1\r\ny = 2\n"
       "z = 3\n"},  // append keeps earlier ends
  };
  for (const auto& c : cases)
    EXPECT_EQ(upsert_top_level_key(c.text, c.key, c.value), c.expected) << c.text;
}

// A missing table is appended with its key. In the last table a new key goes right under the
// header; when another header follows, it goes just before that one, after `# tail`. Only a plain
// `[a]` header matches, so `[[a]]` and `[a] extra` are left alone and a fresh `[a]` is added. A
// replaced line is written anew: `  x = 1 # c` with a carriage return becomes `x = 5` with a bare
// line feed.
TEST(AgentHomeConfig, TableUpserts) {
  struct Case {
    std::string text, table, key, value;
    // With `quote` the value becomes a TOML string with its backslashes and double quotes escaped.
    bool quote;
    std::string expected;
  } cases[] = {
      {"", "models", "default", "gpt", true, "[models]\ndefault = \"gpt\"\n"},
      {"# c\n[a]\nx = 1\n", "a", "y", "2", false,
       "# c\n[a]\ny = 2\nx = 1\n"},  // last section: under header
      {"[a]\nx = 1\n\n# tail\n[b]\n", "a", "y", "2", false, "[a]\nx = 1\n\n# tail\ny = 2\n[b]\n"},
      {"[a] # note\n  x = 1 # c\r\n[b]\n", "a", "x", "5", false, "[a] # note\nx = 5\n[b]\n"},
      {"[[a]]\nx = 1\n", "a", "x", "2", false, "[[a]]\nx = 1\n[a]\nx = 2\n"},
      {"[a] extra\nx = 1\n", "a", "x", "2", false, "[a] extra\nx = 1\n[a]\nx = 2\n"},
      {"[memory]\nk = 1\n[memory.search]\nk = 2", "memory.search", "k", "3", false,
       "[memory]\nk = 1\n[memory.search]\nk = 3"},
      {"[a]\nx = 1\n", "a", "p", "C:\\d \"q\"", true, "[a]\np = \"C:\\\\d \\\"q\\\"\"\nx = 1\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upsert_table_key(c.text, c.table, c.key, c.value, c.quote), c.expected) << c.text;
}

TEST(AgentHomeConfig, ReadingAndUnquoting) {
  const std::string text =
      "[memory]\nk = \"outer\"\n[memory.search]\nk = 'inner' # c\nk = 'second'\n[[memory]]\nz = "
      "1\n";
  // Table names match as a whole, so `memory` and `memory.search` keep separate values for `k`. Of
  // two equal keys the first one wins, and the raw text comes back with its quotes and comment
  // still on it.
  EXPECT_EQ(get_table_value(text, "memory.search", "k"), "'inner' # c");
  EXPECT_EQ(get_table_value(text, "memory", "k"), "\"outer\"");
  EXPECT_EQ(get_table_value(text, "memory", "z"),
            std::nullopt);  // array-of-tables keys are never read
  // Outer spaces and double quotes go, but the escape stays undecoded as a backslash and an `n`.
  // Single quotes are kept, and a trailing comment is cut off.
  EXPECT_EQ(unquote_value(" \"a\\nb\" "), "a\\nb");
  EXPECT_EQ(unquote_value("'x' # c"), "'x'");
  EXPECT_EQ(unquote_value("true # c"), "true");
  EXPECT_EQ(parse_table_header("[[a]]"),
            (std::optional<TableHeader>{{HeaderKind::ArrayOfTables, "a"}}));
  // A header needs a name and the same number of brackets on both sides.
  EXPECT_FALSE(parse_table_header("[a]]"));
  EXPECT_FALSE(parse_table_header("[]"));
  EXPECT_FALSE(parse_table_header("[[a]"));
  EXPECT_EQ(parse_line_key("  key.sub = 1"), "key.sub");
  EXPECT_FALSE(parse_line_key(" = 1"));
}

// The inputs hold line breaks, quotes and brackets that would open `[evil]` or add a key if they
// were copied in as they are. The output is parsed again line by line, so the test bounds what may
// appear instead of fixing the exact escaping.
TEST(AgentHomeConfig, NoValueOrNameCanAddTablesOrKeys) {
  const std::string base = "# keep me\n[models]\ndefault = \"a\" # comment\n\n[other]\nz = 1\n";
  struct Case {
    std::string table, key, value;
    bool quote;
  } cases[] = {
      {"models", "default", "x\"\n[evil]\nroot = true", true},
      {"models", "default", "a\\\"b\r\nc\x01\x7f", true},
      {"models", "default", "true\n[evil]\nk = 1", false},  // raw TOML with a line break
      {"models]\n[evil", "k", "1", false},
      {"models", "k = 1\n[evil]\nx", "2", false},
      {"mcp_servers.my server", "url", "http://h", true},
  };
  for (const auto& c : cases) {
    auto out = upsert_table_key(base, c.table, c.key, c.value, c.quote);
    std::vector<std::string> headers;
    std::size_t keys = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (auto h = parse_table_header(line)) headers.push_back(h->name);
      if (parse_line_key(line)) ++keys;
    }
    EXPECT_EQ(std::count(headers.begin(), headers.end(), "evil"), 0) << out;
    // The base text has two headers and two keys, and one upsert may add at most one of each,
    // hence three.
    EXPECT_LE(headers.size(), 3u) << out;
    EXPECT_LE(keys, 3u) << out;
    EXPECT_TRUE(out.starts_with("# keep me\n")) << out;
    // The value comes back as data.
    if (c.quote) {
      // The lookup gets the same unquoted table name as the upsert, so both must agree on how
      // `mcp_servers.my server` is spelled in the header.
      EXPECT_EQ(read_string_value(*get_table_value(out, c.table, c.key)), c.value) << out;
    }
  }
  // Only a part that cannot stand as a bare key is quoted. A part already in quotes is kept, so
  // normalising twice changes nothing.
  EXPECT_EQ(normalize_name("mcp_servers.my server"), "mcp_servers.\"my server\"");
  EXPECT_EQ(normalize_name("mcp_servers.\"my server\""), "mcp_servers.\"my server\"");
  EXPECT_EQ(normalize_name("memory.search.mmr"), "memory.search.mmr");
  EXPECT_EQ(upsert_top_level_key("", "a\nb", "1"), "\"a\\nb\" = 1\n");
}

TEST(AgentHomeConfig, SharedModeIsRefused) {
  cli_test::ScopedEnv env;
  // mkdtemp overwrites the six X characters in place, so the template must be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorrel-ahc-XXXXXX").string();
  std::filesystem::path root = ::mkdtemp(tmpl.data());
  env.set("VORREL_APP_HOME", root.string());
  // The mode is compared without regard to case or surrounding spaces, so this counts as `shared`.
  auto refused = writable_config_path("  SHARED ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "shared session mode: agent-home config.toml writes refused (never rewrite ~/.vorrel)");
  auto path = writable_config_path("independent");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, root / "agent-home" / "config.toml");
  std::filesystem::remove_all(root);
}

// Each edit reads the file, changes the text and writes it back. Unless that is one indivisible
// step across threads, a writer holding older text would drop the keys others stored in between.
TEST(AgentHomeConfig, ConcurrentFileEditsAreAllKeptAndCommentsSurvive) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorrel-ahc-XXXXXX").string();
  std::filesystem::path root = ::mkdtemp(tmpl.data());
  const auto path = root / "config.toml";
  cli_test::write_file(path, "# user comment\nmodel = \"m\"\n\n[ui]\ntheme = \"dark\" # mine\n",
                       0644);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto r = edit_config_file(path, [&](std::string text) {
          // `t * 5 + i` gives each edit its own key: thread 3 at step 2 writes k17, and together
          // the threads cover k0 to k39.
          return upsert_table_key(text, "features", "k" + std::to_string(t * 5 + i), "true", false);
        });
        // A fatal assertion returns only from this lambda, so the other threads carry on and are
        // still joined.
        ASSERT_TRUE(r) << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto text = cli_test::read_file(path);
  for (int k = 0; k < 40; ++k)
    EXPECT_EQ(get_table_value(text, "features", "k" + std::to_string(k)), "true") << k;
  // `features` is a new table and goes to the end, so the original text must survive as an
  // unbroken prefix.
  EXPECT_TRUE(text.starts_with("# user comment\nmodel = \"m\"\n\n[ui]\ntheme = \"dark\" # mine\n"))
      << text;
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  std::filesystem::remove_all(root);
}

// Whatever edit a command makes, a line past the limit it adds (or a file grown past its limit)
// is refused by key and limit and the file keeps its bytes; a long line the file held already
// does not block an edit elsewhere.
TEST(AgentHomeConfig, AnEditAddingATextPastTheLimitsIsRefused) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorrel-ahc-XXXXXX").string();
  std::filesystem::path root = ::mkdtemp(tmpl.data());
  const auto path = root / "config.toml";
  const std::string before = "[mcp_servers.a]\ncommand = \"a\"\n";
  cli_test::write_file(path, before, 0600);
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{10} << 20}) {
    const std::string huge(size, 'x');
    auto r = edit_config_file(path, [&](std::string text) {
      return upsert_table_key(text, "mcp_servers.a", "url", huge, true);
    });
    ASSERT_FALSE(r);
    // The limit counts the whole line: `url = "` is 7 bytes and the closing quote 1, so a value of
    // 1048576 bytes is reported as 1048584.
    EXPECT_EQ(r.error(), fmt::format("config.toml value `url` is too long ({} bytes, at most {}). "
                                     "Nothing was written.",
                                     size + 8, kMaxConfigLineBytes));
    EXPECT_EQ(cli_test::read_file(path), before);
  }
  // Many lines, each within its limit: the file may not grow past its own.
  auto grown = edit_config_file(path, [&](std::string text) {
    // Twelve values of 400 KiB make about 4.7 MiB. Every single line would pass, so the refusal
    // has to come from the size of the text the callback returns.
    for (int i = 0; i < 12; ++i)
      text =
          upsert_table_key(text, "t", "k" + std::to_string(i), std::string(400 * 1024, 'y'), true);
    return text;
  });
  ASSERT_FALSE(grown);
  EXPECT_TRUE(grown.error().starts_with("config.toml would grow to ")) << grown.error();
  EXPECT_EQ(cli_test::read_file(path), before);

  // This line is as long as a value refused above, but it is in the file before the edit starts.
  const std::string held = "note = \"" + std::string(1 << 20, 'h') + "\"\n";
  cli_test::write_file(path, held, 0600);
  auto other = edit_config_file(
      path, [](std::string text) { return upsert_top_level_key(text, "model", "\"m\""); });
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(cli_test::read_file(path).find(held), std::string::npos);
  std::filesystem::remove_all(root);
}

TEST(AgentHomeConfig, AFileThatCannotBeReadIsNeitherEditedNorReplaced) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorrel-ahc-XXXXXX").string();
  std::filesystem::path root = ::mkdtemp(tmpl.data());
  const auto path = root / "config.toml";
  for (const auto& place : vorrel::testing::unreadable_places(root)) {
    vorrel::testing::put_unreadable(path, place);
    bool edited = false;
    auto r = edit_config_file(path, [&](std::string text) {
      // The flag shows that the callback is not even called. If a failed read were passed on as
      // empty text, the edit would replace the user's file with this one line.
      edited = true;
      return text + "a = 1\n";
    });
    EXPECT_FALSE(r) << place.kind;
    EXPECT_FALSE(edited) << place.kind;
    EXPECT_TRUE(vorrel::testing::left_as_it_was(path, place));
  }
  std::filesystem::remove(path);
  // A file that does not exist is a different case: the callback gets empty text and the file is
  // created.
  auto fresh = edit_config_file(path, [](std::string text) { return text + "a = 1\n"; });
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(*fresh);
  EXPECT_EQ(cli_test::read_file(path), "a = 1\n");
  std::filesystem::remove_all(root);
}
}  // namespace
}  // namespace vorrel::agent_home_config
